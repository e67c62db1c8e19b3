#!/usr/bin/env python3
"""SelectFolderPath and ImportCertByMode's folder dialog driven with xdotool in
the real window; a message posted while the first dialog is open waits for
it and runs after it, in order."""

import base64
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib  # noqa: E402
from driver_portal import DriverPortal  # noqa: E402

DIALOG = "憑證檔儲存資訊"
PICKER = "請選擇憑證檔儲存位置"
PFX_BYTES = b"not really a PFX, mode 1 only writes it"


def choose_folder(session, folder, earlier=None):
    """In the open path dialog (not the earlier one): Browse, type the folder
    into the picker, accept, then OK. Returns the dialog's window."""
    dialog = lib.wait_until(lambda: ([w for w in session.windows(DIALOG) if w != earlier] or [None])[0], 30,
                            "the path dialog")
    time.sleep(0.5)  # mapped is not yet ready for input
    x, y, width, height = session.window_geometry(dialog)
    session.click(x + width - 60, y + 30)  # the Browse button, upper right
    picker = session.wait_window(PICKER)
    time.sleep(0.5)
    session.keys(picker, "ctrl+l")
    session.type_text(picker, folder + "/")
    session.keys(picker, "Return")
    lib.wait_until(lambda: not session.windows(PICKER), 10, "the picker to close")
    session.click(x + width - 60, y + height - 35)  # OK, lower right
    return dialog


def body(session):
    read_folder = os.path.join(session.tmp, "讀取資料夾")
    save_folder = os.path.join(session.tmp, "save")
    os.makedirs(read_folder)
    os.makedirs(save_folder)
    plan = [
        {"post": json.dumps({"method": "SelectFolderPath"})},
        # Posted at once: it arrives while the dialog of the first is open.
        {"post": json.dumps({"method": "GetVersion"})},
        {"wait": 100, "post": json.dumps({"method": "ImportCertByMode", "mode": "1", "userPath": "",
                                          "memberNo": "A123456789", "mima": "pw",
                                          "userPfx": base64.b64encode(PFX_BYTES).decode()})},
    ]
    portal = DriverPortal(plan)
    try:
        session.start_display()
        lib.map_characters(session.display, read_folder + save_folder)
        session.start_client(portal.base)
        session.wait_window(DIALOG)
        # The replies' order and the log's below show that the message posted
        # while the dialog was open ran only after it.
        session.screenshot("dialogs-select-folder")

        first_dialog = choose_folder(session, read_folder)
        first = lib.wait_until(lambda: len(portal.replies()) >= 2 and portal.replies(), 10, "two replies")
        lib.check(first[0] == {"method": "SelectFolderPath", "userPath": read_folder + "/", "errorCode": "0",
                               "errorMsg": "成功"}, "SelectFolderPath reply: %s" % first[0])
        lib.check(first[1]["method"] == "GetVersion", "the held message ran second: %s" % first[1])

        choose_folder(session, save_folder, first_dialog)
        replies = lib.wait_until(lambda: len(portal.replies()) >= 3 and portal.replies(), 10, "the import reply")
        saved = os.path.join(save_folder, "A123456789.pfx")
        lib.check(replies[2] == {"method": "ImportCertByMode", "userPath": saved, "errorCode": "0",
                                 "errorMsg": "成功"}, "ImportCertByMode reply: %s" % replies[2])
        with open(saved, "rb") as f:
            lib.check(f.read() == PFX_BYTES, "the saved file holds other bytes")

        # The log shows the held message received only after the first reply.
        log = session.log_lines()
        received = [i for i, line in enumerate(log) if line.startswith("INFO - 已接收訊息，將執行 method : ")]
        methods = [log[i].rsplit(" ", 1)[1] for i in received]
        lib.check(methods == ["SelectFolderPath", "GetVersion", "ImportCertByMode"], "order: %s" % methods)
        first_reply = log.index("INFO - SelectFolderPath 將回傳訊息 : " + json.dumps(
            first[0], ensure_ascii=False, separators=(",", ":"), sort_keys=True))
        lib.check(first_reply < received[1], "GetVersion was received before SelectFolderPath replied")
    finally:
        portal.close()


if __name__ == "__main__":
    sys.exit(lib.run("dialogs", body))
