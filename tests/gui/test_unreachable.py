#!/usr/bin/env python3
"""A portal that does not answer: the connection message (title "kovixpc")
appears, the main window never opens, and the client ends once the message
is dismissed, without a browser and without "=== Close ==="."""

import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib  # noqa: E402


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def body(session):
    session.start_display()
    client = session.start_client("http://127.0.0.1:%d/Kovix" % closed_port())
    box = session.wait_window("^kovixpc$", 40)
    lib.check(not session.windows(lib.TITLE), "the main window opened")
    print("screenshot: %s" % session.screenshot("unreachable-message"))
    lib.check(client.poll() is None, "the client ended before the message was dismissed")
    session.keys(box, "Return")
    status = session.wait_exit(client, 20)
    lib.check(status == 0, "the client ended with status %s" % status)
    log = session.log_lines()
    lib.check("INFO - === Start ===" not in log and "INFO - === Close ===" not in log, "log: %s" % log)


if __name__ == "__main__":
    sys.exit(lib.run("unreachable", body))
