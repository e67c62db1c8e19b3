#!/usr/bin/env python3
"""The demo portal's automatic scenario through the real WebKit page: every
method that needs no dialog, Logout with its reload, frames and pages of
another origin; then Close ends the client. Checks every step, the log file
and takes a screenshot of the window with the portal page."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib  # noqa: E402


def read_results(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def run_scenario(session, while_running=lambda: None):
    """Runs the scenario in the client on the session's display or compositor
    and checks its outcome; while_running() is called once the client runs."""
    results_file = os.path.join(session.tmp, "results.jsonl")
    base = session.start_demo_portal("--scenario", "--scenario-close", "--foreign-port", "0",
                                     "--results", results_file)
    client = session.start_client(base)
    while_running()

    status = session.wait_exit(client, 240)
    lib.check(status == 0, "the client ended with status %s" % status)

    records = read_results(results_file)
    done = [r for r in records if r.get("done")]
    lib.check(done, "the scenario did not finish; %d records" % len(records))
    failed = [r for r in records if r.get("ok") is False]
    lib.check(not failed, "failed steps: %s" % json.dumps(failed, ensure_ascii=False)[:2000])
    lib.check(done[0]["failed"] == 0 and done[0]["passed"] >= 40, "summary: %s" % done[0])
    skipped = [r["method"] for r in records if r.get("skipped")]
    lib.check(not skipped, "skipped steps (no PFX or no foreign origin?): %s" % skipped)
    foreign = [r for r in records if r.get("foreign")]
    lib.check(len(foreign) >= 2, "the foreign frame and page did not report: %s" % foreign)
    lib.check(not any(r["gotReply"] for r in foreign), "a page of another origin got a reply: %s" % foreign)

    log = session.log_lines()
    lib.check(log.count("INFO - === Start ===") == 1, "'=== Start ===' %d times" % log.count("INFO - === Start ==="))
    lib.check(log.count("INFO - === Close ===") == 1, "'=== Close ===' %d times" % log.count("INFO - === Close ==="))
    lib.check(log[-2:] == ["INFO - Close 執行關閉程式", "INFO - === Close ==="], "the log ends with %s" % log[-2:])
    received = {line.rsplit(" ", 1)[1] for line in log if line.startswith("INFO - 已接收訊息，將執行 method : ")}
    replied = {r["method"] for r in records if r.get("reply")}
    lib.check(replied and replied <= received, "methods replied but not logged: %s" % (replied - received))
    refused = [line for line in log if line.startswith("ERROR - 拒絕非入口網站來源的訊息，來源 : http://127.0.0.1:")]
    lib.check(refused, "the message of the foreign page was not refused in the log")
    lib.check(not any("A123456789" in line for line in log), "a personal ID reached the log unmasked")
    # The negative steps log their expected errors; none may reach the last-resort handler.
    last_resort = [line for line in log if line.startswith("ERROR - 發生")]
    lib.check(not last_resort, "a message ended in the last-resort handler: %s" % last_resort)


def body(session):
    session.start_display()

    def window_and_screenshot():
        window = session.wait_window(lib.TITLE)
        geometry = session.window_geometry(window)
        lib.check(geometry[2:] == (460, 620), "window size %s" % (geometry,))
        time.sleep(2)  # the page has loaded and begun
        print("screenshot: %s" % session.screenshot("portal-page", window))

    run_scenario(session, window_and_screenshot)


if __name__ == "__main__":
    sys.exit(lib.run("scenario", body))
