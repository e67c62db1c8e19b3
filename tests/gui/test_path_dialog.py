#!/usr/bin/env python3
"""The certificate path dialog on a real display.

Starts its own Xvfb, runs `kovixpc --bridge-stdio` against it with a temporary
HOME and drives the GTK dialog, its folder picker and its message boxes with
xdotool, once for each way the bridge opens it:

  SelectFilePath    read mode, file     OK on empty -> message, Escape cancels
  SelectFolderPath  read mode, folder   OK on empty -> message, a picked folder comes back with "/"
  ImportCertByMode  save mode, folder, no close box, picker without Cancel
  ExportCertDlg     save mode, folder, preset path that does not exist

In this mode every message box's text is also written to standard error,
which is how the test reads which message was shown.
"""
import base64
import json
import os
import queue
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib  # noqa: E402

CLIENT = os.path.join(lib.BIN_DIR, "kovixpc")
TIMEOUT = 15.0

READ_FILE_TITLE = "憑證檔讀取資訊"
FOLDER_TITLE = "憑證檔儲存資訊"
PICKER_TITLE = "請選擇憑證檔儲存位置"
BOX_TITLE = "kovixpc"


def check(condition, what):
    lib.check(condition, what)
    print("ok -", what, flush=True)


class Session(lib.Session):
    """The shared GUI test session with `kovixpc --bridge-stdio` on its display."""

    def __init__(self):
        super().__init__("path-dialog")
        self.start_display()
        self.err_path = os.path.join(self.tmp, "stderr.txt")
        self.err_file = open(self.err_path, "wb")
        self.client = self._spawn([CLIENT, "--bridge-stdio"], cwd=self.home, env=self.env(), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=self.err_file)
        self.replies = queue.Queue()
        self.follow_ups = 0
        threading.Thread(target=self._read_replies, daemon=True).start()

    def _read_replies(self):
        for line in self.client.stdout:
            self.replies.put(json.loads(line.decode("utf-8")))

    def close(self, failed=False):
        # The bridge ends on its own when its input ends.
        if self.client.poll() is None:
            self.client.stdin.close()
            try:
                self.client.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        self.err_file.close()
        super().close(failed)

    @staticmethod
    def wait(condition, what, timeout=TIMEOUT):
        return lib.wait_until(condition, timeout, what)

    def windows(self, title):
        return super().windows(f"^{title}$")

    def visible_windows(self):
        return super().windows("")

    def window(self, title):
        return self.wait(lambda: (self.windows(title) or [None])[-1], f'window "{title}"')

    def gone(self, window_id, what):
        self.wait(lambda: window_id not in self.visible_windows(), what)

    def key(self, window_id, *keys, strict=False):
        """Strict: fails when the window cannot take the focus (it is gone)."""
        self.xdotool("windowfocus", "--sync", window_id, "key", "--clearmodifiers", *keys, check_status=strict)

    def click(self, window_id, x, y):
        # No --sync: it waits for a motion that never comes when the pointer is already there.
        self.xdotool("mousemove", "--window", window_id, str(x), str(y), check_status=False)
        time.sleep(0.1)
        self.xdotool("click", "1", check_status=False)

    def geometry(self, window_id):
        return self.window_geometry(window_id)[2:]

    # The dialog's buttons by their place: Browse at the upper right, OK at the lower right.
    def press_browse(self, dialog):
        width, _ = self.geometry(dialog)
        self.click(dialog, width - 64, 30)

    def press_ok(self, dialog):
        width, height = self.geometry(dialog)
        self.click(dialog, width - 64, height - 38)

    def send(self, request):
        self.client.stdin.write((json.dumps(request, ensure_ascii=False) + "\n").encode("utf-8"))
        self.client.stdin.flush()

    def next_reply(self):
        try:
            return self.replies.get(timeout=TIMEOUT)
        except queue.Empty:
            raise lib.TestFailure("no reply")

    def reply(self):
        """The reply to the open dialog's request, then those of the follow-ups
        sent while it was open, which must come right after it."""
        reply = self.next_reply()
        for _ in range(self.follow_ups):
            follow = self.next_reply()
            check(follow.get("method") == "GetVersion", f"the follow-up is answered after the dialog's request: {follow}")
        self.follow_ups = 0
        return reply

    def follow_up(self):
        # The bridge reads the next request only once the one whose dialog is
        # open is answered: a reply that came earlier (the dialog ended by the
        # message box) would come before it, and reply() would take it.
        self.send({"method": "GetVersion"})
        self.follow_ups += 1

    def stderr_text(self):
        self.err_file.flush()
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def ok_shows(self, dialog, message):
        """OK: the message box comes, and after it the dialog is still there."""
        before = self.stderr_text().count(message)
        self.press_ok(dialog)
        box = self.window(BOX_TITLE)
        self.wait(lambda: self.stderr_text().count(message) > before, f'message "{message}"')
        check(owner_of(self, box) == int(dialog), "the message box belongs to the dialog")
        self.key(box, "Return")
        self.gone(box, "the message box to close")
        check(dialog in self.visible_windows(), f'"{message.strip()}" shown and the dialog kept')
        self.follow_up()

    def pick_folder(self, dialog, folder, try_escape=False):
        self.press_browse(dialog)
        picker = self.window(PICKER_TITLE)
        check(owner_of(self, picker) == int(dialog), "the folder picker belongs to the dialog, so it stays above it")
        check(offers_close(self, picker) != try_escape,
              "the folder picker " + ("has no close box" if try_escape else "has its close box"))
        if try_escape:
            # The keys below reach the picker after Escape; the folder they pick
            # coming back in the reply shows Escape left the picker open.
            self.key(picker, "Escape")
        self.key(picker, "ctrl+l", strict=try_escape)
        time.sleep(0.3)
        self.xdotool("type", "--delay", "15", folder, check_status=False)
        time.sleep(0.3)
        self.key(picker, "Return", strict=try_escape)
        self.gone(picker, "the folder picker to close")


def owner_of(session, window_id):
    """The window this one is transient for (WM_TRANSIENT_FOR), or None."""
    out = subprocess.run(["xprop", "-id", window_id, "WM_TRANSIENT_FOR"], env=session.env(), capture_output=True,
                         text=True).stdout
    return int(out.rsplit("#", 1)[1].strip(), 16) if "#" in out else None


def offers_close(session, window_id):
    """Whether the window lets the window manager close it, from the _MOTIF_WM_HINTS that GTK sets."""
    out = subprocess.run(["xprop", "-id", window_id, "_MOTIF_WM_HINTS"], env=session.env(), capture_output=True,
                         text=True).stdout
    if "=" not in out:
        return True  # no hint: every function
    flags, functions = [int(v.strip(), 0) for v in out.split("=", 1)[1].split(",")][:2]
    if not flags & 1:
        return True
    # MWM_FUNC_ALL (1) turns the list around: the functions named are the ones taken away.
    close = bool(functions & 0x20)
    return not close if functions & 1 else close


def run(s):
    # Typed into the picker: ASCII, since xdotool types other characters by remapping keys, which races.
    folder = os.path.join(s.home, "chosen-folder")
    os.mkdir(folder)

    # Read mode, file.
    s.send({"method": "SelectFilePath"})
    dialog = s.window(READ_FILE_TITLE)
    s.ok_shows(dialog, "憑證讀取路徑未指定\n")
    s.key(dialog, "Escape")
    reply = s.reply()
    s.gone(dialog, "the dialog to leave the screen")
    check(reply == {"method": "SelectFilePath", "userPath": "", "errorCode": "1213000", "errorMsg": "使用者取消"},
          "SelectFilePath: Escape cancels")

    # Read mode, folder: a picked folder comes back with its "/".
    s.send({"method": "SelectFolderPath"})
    dialog = s.window(FOLDER_TITLE)
    check(offers_close(s, dialog), "SelectFolderPath: the dialog has its close box")
    s.ok_shows(dialog, "憑證讀取路徑未指定\n")
    s.pick_folder(dialog, folder)
    s.press_ok(dialog)
    reply = s.reply()
    s.gone(dialog, "the dialog to leave the screen")
    check(reply["errorCode"] == "0" and reply["userPath"] == folder + "/",
          f"SelectFolderPath: the picked folder is returned with a trailing / ({reply['userPath']})")
    s.send({"method": "SelectFolderPath"})
    dialog = s.window(FOLDER_TITLE)
    s.key(dialog, "Escape")
    check(s.reply()["errorCode"] == "1213000", "SelectFolderPath: Escape cancels")
    s.gone(dialog, "the dialog to leave the screen")

    # Save mode for ImportCertByMode: no close box, a picker that must be answered.
    pfx = base64.b64encode(b"not parsed in mode 1").decode()
    request = {"method": "ImportCertByMode", "mima": "pw", "userPfx": pfx, "mode": "1", "userPath": "",
               "memberNo": "K0012345"}
    s.send(request)
    dialog = s.window(FOLDER_TITLE)
    check(not offers_close(s, dialog), "ImportCertByMode: the dialog has no close box")
    s.ok_shows(dialog, "憑證儲存路徑未指定\n")
    s.pick_folder(dialog, folder, try_escape=True)
    s.press_ok(dialog)
    reply = s.reply()
    s.gone(dialog, "the dialog to leave the screen")
    saved = os.path.join(folder, "K0012345.pfx")
    check(reply["errorCode"] == "0" and reply["userPath"] == saved and os.path.isfile(saved),
          f"ImportCertByMode: the strict folder picker ignores Escape, the file is written into the folder typed"
          f" after it ({reply['userPath']})")
    s.send(request)
    dialog = s.window(FOLDER_TITLE)
    s.key(dialog, "Escape")
    check(s.reply()["errorCode"] == "1213000", "ImportCertByMode: Escape cancels")
    s.gone(dialog, "the dialog to leave the screen")

    # Save mode for ExportCertDlg: the preset path is shown and checked.
    s.send({"method": "ExportCertDlg", "userPath": "[@user]/nope/"})
    dialog = s.window(FOLDER_TITLE)
    s.ok_shows(dialog, "選擇的資料夾不存在\n")
    s.key(dialog, "Escape")
    reply = s.reply()
    check(reply == {"method": "ExportCertDlg", "errorCode": "1213000", "errorMsg": "使用者取消"},
          "ExportCertDlg: Escape cancels")

    s.client.stdin.close()
    check(s.client.wait(timeout=TIMEOUT) == 0, "the bridge ends with its input")


def main():
    if shutil.which("xprop") is None:
        print("xprop is needed for this test (x11-utils)", file=sys.stderr)
        return 1
    if not os.access(CLIENT, os.X_OK):
        print(f"no client at {CLIENT}", file=sys.stderr)
        return 1
    session = Session()
    failed = True
    try:
        run(session)
        failed = False
    except lib.TestFailure as failure:
        print("FAILED:", failure, file=sys.stderr)
        print("client stderr:\n" + session.stderr_text(), file=sys.stderr)
        return 1
    finally:
        session.close(failed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
