#!/usr/bin/env python3
"""A client built to leave its executable to the package manager, against a
portal announcing a newer version: it names the version in a message box,
goes on to the portal once the box is dismissed, downloads nothing and leaves
its executable byte for byte as it was."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib  # noqa: E402

NEW_VERSION = "9.0.0.2000010100"


def body(session):
    executable, program, update_file = session.installed_client(
        os.path.join(lib.TEST_BIN_DIR, "kovixpc-no-self-update"), "#!/bin/sh\ntouch \"$HOME/new-version-started\"\n")
    app = os.path.dirname(executable)

    session.start_display()
    base = session.start_demo_portal("--version", NEW_VERSION, "--update-file", update_file)
    client = session.start_client(base, executable=executable)
    box = session.wait_window("^kovixpc$", 40)
    print("screenshot: %s" % session.screenshot("update-announced", box))
    lib.check(not lib.http_json(base + "/demo/page-loads"), "the portal page loaded before the box was dismissed")
    session.keys(box, "Return")

    lib.wait_until(lambda: lib.http_json(base + "/demo/page-loads"), 30, "the portal page to load")
    lib.check(client.poll() is None, "the client ended with status %s" % client.poll())
    session.wait_window(lib.TITLE)

    paths = [r["path"].split("?")[0] for r in lib.http_json(base + "/demo/requests")]
    lib.check(not any(p.endswith(("/kovixpfx/YeltFileUrl", "/download/kovixpc")) for p in paths),
              "the client asked for the update: %s" % paths)
    with open(executable, "rb") as f:
        lib.check(f.read() == program, "the executable changed")
    lib.check(sorted(os.listdir(app)) == ["kovixpc"], "the program folder holds %s" % os.listdir(app))
    lib.check(sorted(os.listdir(session.work)) == [], "the current folder holds %s" % os.listdir(session.work))
    lib.check(not os.path.exists(os.path.join(session.home, "new-version-started")), "the update was started")

    log = session.log_lines()
    announced = [line for line in log if line.startswith("INFO - 發現新版本: ")]
    lib.check(len(announced) == 1 and NEW_VERSION in announced[0], "the announcement in the log: %s" % announced)
    lib.check("INFO - update success" not in log, "the log reports an update")


if __name__ == "__main__":
    sys.exit(lib.run("update_announced", body))
