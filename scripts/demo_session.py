#!/usr/bin/env python3
"""Runs the client against the bundled demo portal. On a desktop (X11 or
Wayland) the window stays open for you to try every method; without one the
client runs under Xvfb, the portal's automatic scenario runs every method that
needs no dialog, and screenshots of the client's window are saved."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
import lib  # noqa: E402

SHOTS = os.path.abspath(os.path.join(lib.BIN_DIR, "..", "demo"))


def on_desktop(session):
    session.display = os.environ.get("DISPLAY")
    if os.environ.get("WAYLAND_DISPLAY"):
        session.wayland = os.environ["WAYLAND_DISPLAY"]
        session.runtime_dir = os.environ.get("XDG_RUNTIME_DIR")
    session.keep = True
    base = session.start_demo_portal("--foreign-port", "0")
    print("demo portal: %s (HOME of this run: %s)" % (base, session.home))
    print("close the window to end the demo")
    client = session.start_client(base)
    client.wait()


def headless(session):
    os.environ["KOVIXPC_GUI_SHOTS"] = SHOTS
    results = os.path.join(session.tmp, "results.jsonl")
    print("no display: running the client under Xvfb with the automatic scenario")
    session.start_display()
    base = session.start_demo_portal("--scenario", "--foreign-port", "0", "--results", results)
    print("demo portal: %s" % base)
    session.start_client(base)
    window = session.wait_window(lib.TITLE)
    time.sleep(2)
    first = session.screenshot("portal-page", window)

    def finished():
        if not os.path.exists(results):
            return None
        with open(results, encoding="utf-8") as f:
            return next((r for r in map(json.loads, filter(str.strip, f)) if r.get("done")), None)

    done = lib.wait_until(finished, 240, "the scenario to finish")
    last = session.screenshot("portal-after-scenario", window)
    print("scenario: %d steps passed, %d failed, %d skipped" % (done["passed"], done["failed"], done.get("skipped", 0)))
    print("--- the client's log ---")
    print("\n".join(session.log_lines()[-25:]))
    print("screenshots: %s" % first)
    print("             %s" % last)
    if done["failed"]:
        raise lib.TestFailure("the scenario had failed steps; see %s" % results)


if __name__ == "__main__":
    desktop = os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")
    sys.exit(lib.run("demo", on_desktop if desktop else headless))
