#!/usr/bin/env python3
"""A client built with an update key against the demo portal: an update signed
with scripts/sign-update is swapped in and started; the same update without
its signature is refused with the error box, and the client's executable, the
download and the log show that nothing was installed."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib  # noqa: E402

NEW_VERSION = "9.0.0.2000010100"
NEW_PROGRAM = """#!/bin/sh
if [ "$1" = --version ]; then echo %s; exit 0; fi
touch "$HOME/new-version-started"
""" % NEW_VERSION
BUILT = os.path.join(lib.TEST_BIN_DIR, "kovixpc-signed-update")
PRIVATE_KEY = os.path.join(lib.TEST_BIN_DIR, "update-key", "private.pem")


def start_update(session, signed):
    """The client copied into its own folder, and the portal offering the new
    version; returns the client, its executable and the executable's bytes."""
    executable, program, update_file = session.installed_client(BUILT, NEW_PROGRAM)
    if signed:
        subprocess.run([os.path.join(lib.SOURCE_DIR, "scripts", "sign-update"), PRIVATE_KEY, update_file],
                       check=True, stdout=subprocess.DEVNULL)
    session.start_display()
    base = session.start_demo_portal("--version", NEW_VERSION, "--update-file", update_file)
    return session.start_client(base, executable=executable), executable, program, base


def signed(session):
    client, executable, _, _ = start_update(session, True)
    status = session.wait_exit(client, 60)
    lib.check(status == 0, "the client ended with status %s" % status)
    lib.wait_until(lambda: os.path.exists(os.path.join(session.home, "new-version-started")), 10,
                   "the new version to start")
    with open(executable) as f:
        lib.check(f.read() == NEW_PROGRAM, "the executable was not replaced")
    log = session.log_lines()
    for line in ("INFO - 新版本檔案驗證成功", "INFO - update success"):
        lib.check(line in log, "%r missing from the log" % line)


def unsigned(session):
    client, executable, program, base = start_update(session, False)
    box = session.wait_window("^錯誤$", 40)
    print("screenshot: %s" % session.screenshot("update-refused", box))
    session.keys(box, "Return")
    status = session.wait_exit(client, 20)
    lib.check(status == 0, "the client ended with status %s" % status)
    with open(executable, "rb") as f:
        lib.check(f.read() == program, "the executable changed")
    lib.check(not os.path.exists(os.path.join(session.work, "kovixpc.dl")), "the download was left behind")
    lib.check(not os.path.exists(os.path.join(session.home, "new-version-started")), "the update ran")
    refused = [line for line in session.log_lines() if line.startswith("ERROR - ")]
    expected = ("ERROR - 發生錯誤: 新版本檔案無法驗證, 未更新, 目前版本: ", "no signature at %s/download/kovixpc.sig: "
                "HTTP status 404" % base)
    lib.check(len(refused) == 1 and refused[0].startswith(expected[0]) and refused[0].endswith(expected[1]),
              "the refusal in the log: %s" % refused)
    lib.check("INFO - update success" not in session.log_lines(), "the log says the update succeeded")


if __name__ == "__main__":
    sys.exit(lib.run("update_signed", signed) or lib.run("update_refused", unsigned))
