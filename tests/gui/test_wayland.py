#!/usr/bin/env python3
"""The demo portal's automatic scenario in the real client on a Wayland
desktop: a headless weston, WAYLAND_DISPLAY set and no DISPLAY, so GTK has
only Wayland to open its window on. A failure prints what weston wrote."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib  # noqa: E402
from test_scenario import run_scenario  # noqa: E402


def body(session):
    session.start_wayland()
    env = session.env()
    lib.check("DISPLAY" not in env and env.get("WAYLAND_DISPLAY"), "the client would not run on Wayland alone")
    run_scenario(session)


if __name__ == "__main__":
    sys.exit(lib.run("wayland", body))
