#!/usr/bin/env python3
"""What the window keeps from the page and the user: a posted object gets no
reply, F12 (also with Alt) never reaches the page and opens nothing, the
context menu stays shut; a dying web process closes the browser once and
leaves the window; the close box ends the client."""

import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib  # noqa: E402
from driver_portal import DriverPortal  # noqa: E402


def body(session):
    plan = [
        {"post": {"method": "GetVersion"}},  # an object, not a string
        {"wait": 200, "post": json.dumps({"method": "GetVersion"})},
        # Handled in order after the two above: its reply shows they were handled or dropped.
        {"post": json.dumps({"method": "GetIdentifyNo", "memberNo": "A123456789"})},
        {"on_key": "c", "post": json.dumps({"method": "GetVersion"})},
    ]
    portal = DriverPortal(plan)
    try:
        session.start_display()
        client = session.start_client(portal.base)
        window = session.wait_window(lib.TITLE)
        last = lib.wait_until(lambda: [e for e in portal.of_type("reply") if e["data"].get("method") == "GetIdentifyNo"],
                              20, "the reply to the follow-up")[0]
        # The page numbers what it receives; reports of earlier replies may still be on their way.
        replies = lib.wait_until(lambda: len(portal.of_type("reply")) >= last["n"] and portal.replies(), 10,
                                 "the reports of the earlier replies")
        lib.check(last["n"] == 2 and set(replies[0]) == {"method", "version"}, "replies: %s" % replies)
        lib.check(not portal.of_type("no-api"), "the page found no window.chrome.webview")

        # Keys go to the page's focused field; only F12 is kept from it.
        before = set(session.visible_windows())
        x, y, _, _ = session.window_geometry(window)
        session.click(x + 60, y + 175)  # the text field
        session.keys(window, "F12", "a", "alt+F12", "shift+F12", "b")
        keys = lib.wait_until(lambda: [e["key"] for e in portal.of_type("key") if e["key"] in ("a", "b")] == ["a", "b"]
                              and [e["key"] for e in portal.of_type("key")], 10, "the page to see 'a' and 'b'")
        lib.check("F12" not in keys, "F12 reached the page: %s" % keys)

        session.click(x + 200, y + 400, button=3)
        # The key reaches the page after the click (an open menu would take it),
        # and the message it posts is handled after anything the click asked of
        # the window: its reply comes once a menu or inspector would be on screen.
        count = len(portal.of_type("reply"))
        session.keys(window, "c")
        lib.wait_until(lambda: len(portal.of_type("reply")) > count, 10, "the reply to the message posted on 'c'")
        lib.check(set(session.visible_windows()) == before, "a window opened (inspector or context menu): %s"
                  % (set(session.visible_windows()) - before))
        print("screenshot: %s" % session.screenshot("guards-page"))

        # The web process dies: the browser closes, the window stays.
        web = [pid for pid in lib.descendants(client.pid) if lib.process_name(pid).startswith("WebKitWebProces")]
        lib.check(web, "no WebKitWebProcess below the client")
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        lib.wait_until(lambda: session.log_count("INFO - === Close ===") == 1, 10, "'=== Close ===' after the crash")
        # The window answers a ping sent after the crash was handled: its loop
        # still runs, past anything the crash queued.
        lib.check(lib.ping_window(session.display, window), "the client ended with its web process")
        lib.check(client.poll() is None, "the client ended with its web process")
        lib.check(session.windows(lib.TITLE) == [window], "the window did not stay open")

        session.close_box(window)
        status = session.wait_exit(client, 20)
        lib.check(status == 0, "the client ended with status %s" % status)
        lib.check(session.log_count("INFO - === Close ===") == 1, "'=== Close ===' written again on closing")
    finally:
        portal.close()


if __name__ == "__main__":
    sys.exit(lib.run("guards", body))
