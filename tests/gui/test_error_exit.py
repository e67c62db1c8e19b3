#!/usr/bin/env python3
"""The last-resort exit in the window: a request that cannot be read shows the
error box (caption "錯誤"); once it is dismissed the queued quit closes the
window the normal way, logging "=== Close ===" once."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib  # noqa: E402
from driver_portal import DriverPortal  # noqa: E402


def body(session):
    portal = DriverPortal([{"post": "{\"method\": 5}"}])
    try:
        session.start_display()
        client = session.start_client(portal.base)
        box = session.wait_window("^錯誤$")
        lib.check(session.windows(lib.TITLE), "the main window is not open behind the error box")
        lib.check(client.poll() is None, "the client ended before the box was dismissed")
        session.keys(box, "Return")
        status = session.wait_exit(client, 20)
        lib.check(status == 0, "the client ended with status %s" % status)
        log = session.log_lines()
        lib.check(log[-2].startswith("ERROR - 發生非預期錯誤: ") and log[-1] == "INFO - === Close ===",
                  "the log ends with %s" % log[-2:])
        lib.check(log.count("INFO - === Close ===") == 1, "'=== Close ===' more than once")
        lib.check(not portal.replies(), "a reply was posted: %s" % portal.replies())
    finally:
        portal.close()


if __name__ == "__main__":
    sys.exit(lib.run("error_exit", body))
