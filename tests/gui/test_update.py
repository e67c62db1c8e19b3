#!/usr/bin/env python3
"""A newer version on the portal: the client downloads it, swaps it in for
its own executable, starts it and ends itself."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib  # noqa: E402

NEW_PROGRAM = """#!/bin/sh
# The "new version": proves that it was started, how and where.
{ pwd; echo "$KOVIXPC_PORTAL_BASE"; echo "$#"; } > "$HOME/new-version-started.part"
mv "$HOME/new-version-started.part" "$HOME/new-version-started"
"""


def body(session):
    executable, old_program, update_file = session.installed_client(os.path.join(lib.BIN_DIR, "kovixpc"),
                                                                    NEW_PROGRAM)

    session.start_display()
    base = session.start_demo_portal("--version", "9.0.0.2000010100", "--update-file", update_file)
    client = session.start_client(base, executable=executable)
    status = session.wait_exit(client, 60)
    lib.check(status == 0, "the client ended with status %s" % status)

    marker = os.path.join(session.home, "new-version-started")
    lib.wait_until(lambda: os.path.exists(marker), 10, "the new version to start")
    with open(marker) as f:
        folder, portal, arguments = f.read().splitlines()
    lib.check(folder == session.work and portal == base and arguments == "0",
              "the new version ran in %s with %s and %s arguments" % (folder, portal, arguments))
    with open(executable) as f:
        lib.check(f.read() == NEW_PROGRAM, "the executable was not replaced")
    lib.check(os.access(executable, os.X_OK), "the new executable is not executable")
    with open(os.path.join(session.work, "kovixpc.tmp"), "rb") as f:
        lib.check(f.read() == old_program, "the previous executable is not kept as kovixpc.tmp")

    log = session.log_lines()
    for line in ("INFO - === 發現新版本, 開始更新 ===", "INFO - update success"):
        lib.check(line in log, "%r missing from the log" % line)
    lib.check(log.count("INFO - === Close ===") == 1, "'=== Close ===' %d times" % log.count("INFO - === Close ==="))


if __name__ == "__main__":
    sys.exit(lib.run("update", body))
