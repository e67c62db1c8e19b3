"""Shared pieces of the GUI tests: an Xvfb display or a headless weston
compositor of their own, the demo portal, the real kovixpc with a temporary HOME, xdotool, screenshots and the
log file. Standard library only; every process started here is stopped by
Session.close()."""

import contextlib
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("KOVIXPC_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
BIN_DIR = os.environ.get("KOVIXPC_BIN_DIR") or os.path.join(SOURCE_DIR, "build", "bin")
# Test-only programs of the build, such as the client built without self-update.
TEST_BIN_DIR = os.path.join(os.path.dirname(BIN_DIR), "tests")
TITLE = "HollisenV2.0"


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def wait_until(predicate, timeout, what, interval=0.1):
    """The predicate's first true value, or a failure naming what was awaited."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TestFailure("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def http_json(url, data=None, timeout=10):
    body = json.dumps(data).encode() if data is not None else None
    with urllib.request.urlopen(urllib.request.Request(url, data=body), timeout=timeout) as response:
        return json.loads(response.read().decode("utf-8"))


def descendants(pid):
    """Every process below pid (the client's WebKit processes among them)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


@contextlib.contextmanager
def _x11_display(display):
    """libX11 with the argument types of the calls used here, and a
    connection to the display, closed afterwards."""
    x11 = ctypes.CDLL("libX11.so.6")
    pointer, ulong, integer = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
    x11.XOpenDisplay.restype = pointer
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ulong
    x11.XDefaultRootWindow.argtypes = [pointer]
    x11.XSelectInput.argtypes = [pointer, ulong, ctypes.c_long]
    x11.XInternAtom.restype = ulong
    x11.XInternAtom.argtypes = [pointer, ctypes.c_char_p, integer]
    x11.XSendEvent.argtypes = [pointer, ulong, integer, ctypes.c_long, pointer]
    x11.XFlush.argtypes = [pointer]
    x11.XPending.argtypes = [pointer]
    x11.XNextEvent.argtypes = [pointer, pointer]
    x11.XDisplayKeycodes.argtypes = [pointer, ctypes.POINTER(integer), ctypes.POINTER(integer)]
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ulong)
    x11.XGetKeyboardMapping.argtypes = [pointer, ctypes.c_ubyte, integer, ctypes.POINTER(integer)]
    x11.XChangeKeyboardMapping.argtypes = [pointer, integer, integer, ctypes.POINTER(ulong), integer]
    x11.XFree.argtypes = [pointer]
    x11.XSync.argtypes = [pointer, integer]
    x11.XCloseDisplay.argtypes = [pointer]
    handle = x11.XOpenDisplay(display.encode())
    check(handle, "cannot open display %s" % display)
    try:
        yield x11, handle
    finally:
        x11.XCloseDisplay(handle)


def press_close_box(display, window):
    """What a window manager sends when the user clicks the close box:
    WM_PROTOCOLS / WM_DELETE_WINDOW to the window."""
    with _x11_display(display) as (x11, handle):
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x11.XInternAtom(handle, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(handle, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(handle, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(handle)


def ping_window(display, window, timeout=10.0):
    """Sends the window manager's _NET_WM_PING to the window and waits for its
    client's answer (GTK sends the message back to the root window). True when
    it came: the client's main loop ran after everything it did before the
    ping, so a quit it had queued would have ended it first."""
    with _x11_display(display) as (x11, handle):
        root = x11.XDefaultRootWindow(handle)
        x11.XSelectInput(handle, root, 1 << 19)  # SubstructureNotifyMask: where the answer is sent
        protocols = x11.XInternAtom(handle, b"WM_PROTOCOLS", 0)
        ping = x11.XInternAtom(handle, b"_NET_WM_PING", 0)
        stamp = int(time.monotonic() * 1000) & 0x7FFFFFFF
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = protocols
        event.xclient.format = 32
        event.xclient.data[0] = ping
        event.xclient.data[1] = stamp
        event.xclient.data[2] = int(window)
        x11.XSendEvent(handle, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(handle)
        deadline = time.monotonic() + timeout
        answer = _XEvent()
        while time.monotonic() < deadline:
            while x11.XPending(handle):
                x11.XNextEvent(handle, ctypes.byref(answer))
                message = answer.xclient
                if (message.type == 33 and message.message_type == protocols and message.data[0] == ping
                        and message.data[1] == stamp):
                    return True
            time.sleep(0.02)
        return False


def map_characters(display, text):
    """Gives every non-ASCII character of text a key of its own on the
    display. Otherwise xdotool remaps a spare key for each character while it
    types, and a client that reads the key before the new mapping loses it."""
    with _x11_display(display) as (x11, handle):
        low, high, per = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        x11.XDisplayKeycodes(handle, ctypes.byref(low), ctypes.byref(high))
        count = high.value - low.value + 1
        table = x11.XGetKeyboardMapping(handle, low.value, count, ctypes.byref(per))
        free = [low.value + i for i in range(count) if not any(table[i * per.value + j] for j in range(per.value))]
        x11.XFree(table)
        characters = sorted({c for c in text if ord(c) > 0x7e})
        check(len(characters) <= len(free), "too few free keys for %r" % text)
        for keycode, character in zip(free, characters):
            keysym = (ctypes.c_ulong * 1)(0x01000000 + ord(character))  # the Unicode keysym
            x11.XChangeKeyboardMapping(handle, keycode, 1, keysym, 1)
        x11.XSync(handle, 0)


class Session:
    """One test's world: a temporary folder (the client's HOME and current
    folder), an Xvfb display, and the processes started through it."""

    def __init__(self, name):
        self.name = name
        self.tmp = tempfile.mkdtemp(prefix="kovixpc-gui-%s-" % name)
        self.home = os.path.join(self.tmp, "home")
        self.work = os.path.join(self.tmp, "work")
        os.makedirs(self.home)
        os.makedirs(self.work)
        self.processes = []
        self.display = None
        # A Wayland compositor: its socket's name and the runtime folder it lies in.
        self.wayland = None
        self.runtime_dir = None
        self.client = None
        self.keep = False

    # --- processes -------------------------------------------------------

    def _spawn(self, args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        self.processes.append(process)
        return process

    def start_display(self):
        xvfb = shutil.which("Xvfb")
        check(xvfb, "Xvfb is not installed (apt-get install xvfb): the GUI tests need it")
        for tool in ("xdotool", "import"):
            check(shutil.which(tool), "%s is not installed: the GUI tests need it" % tool)
        read_end, write_end = os.pipe()
        # -noreset: by default the server resets whenever its last client
        # leaves (the readiness probe below, an xdotool call), and a client
        # that connects during the reset is refused ("cannot open the display").
        self._spawn([xvfb, "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            number = pipe.readline().strip()
        check(number, "Xvfb did not report its display number")
        self.display = ":" + number.decode()
        # The number can come before the server takes connections.
        wait_until(lambda: subprocess.run(["xdotool", "getdisplaygeometry"], env=self.env(),
                                          capture_output=True).returncode == 0, 10, "the display to accept clients")
        return self.display

    def start_wayland(self):
        """A headless weston (Debian 12: weston 10) with the pixman renderer, its
        socket in a runtime folder of this session; its output goes to
        weston.log, which a failure prints."""
        weston = shutil.which("weston")
        check(weston, "weston is not installed (apt-get install weston): the Wayland test needs it")
        self.runtime_dir = os.path.join(self.tmp, "runtime")
        os.makedirs(self.runtime_dir, mode=0o700)
        name = "wayland-kovixpc"
        env = self.env(XDG_RUNTIME_DIR=self.runtime_dir)
        process = self._spawn([weston, "--backend=headless-backend.so", "--use-pixman", "--socket=" + name,
                               "--width=1280", "--height=1024", "--idle-time=0"], env=env,
                              stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.tmp, "weston.log"), "wb"))
        socket_path = os.path.join(self.runtime_dir, name)
        wait_until(lambda: os.path.exists(socket_path) or process.poll() is not None, 20, "weston's socket")
        check(process.poll() is None, "weston ended with status %s" % process.poll())
        self.wayland = name
        return name

    def env(self, **extra):
        """The environment of the session's processes: its HOME, and only the
        display or compositor the session started, never the caller's."""
        env = dict(os.environ)
        env.update({"HOME": self.home, "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
                    "GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8"})
        # No session bus: the client keeps its store's key in a file here and
        # never reaches the keyring of whoever runs the tests.
        for name in ("XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        if self.display:
            env["DISPLAY"] = self.display
        if self.wayland:
            env.update({"WAYLAND_DISPLAY": self.wayland, "XDG_RUNTIME_DIR": self.runtime_dir})
        env.update(extra)
        return env

    def start_demo_portal(self, *args):
        """Starts demo-portal/server.py; returns its base address."""
        server = os.path.join(SOURCE_DIR, "demo-portal", "server.py")
        process = self._spawn([sys.executable, server, "--quiet", *args], stdout=subprocess.PIPE,
                              stderr=open(os.path.join(self.tmp, "portal.err"), "wb"), env=self.env())
        line = process.stdout.readline().decode().strip()
        check(line.startswith("READY "), "the demo portal did not start: %r" % line)
        return line.split(" ", 1)[1]

    def installed_client(self, built, update_text):
        """A copy of the client built at `built` in a folder of its own (an
        update replaces the executable beside it), and an update file holding
        `update_text`; returns the copy's path, its bytes and the update file."""
        check(os.access(built, os.X_OK), "no client at %s (build it first)" % built)
        app = os.path.join(self.tmp, "app")
        os.makedirs(app)
        executable = os.path.join(app, "kovixpc")
        shutil.copy2(built, executable)
        with open(executable, "rb") as f:
            program = f.read()
        update_file = os.path.join(self.tmp, "update.bin")
        with open(update_file, "w") as f:
            f.write(update_text)
        return executable, program, update_file

    def start_client(self, base, executable=None, args=()):
        executable = executable or os.path.join(BIN_DIR, "kovixpc")
        check(os.access(executable, os.X_OK), "no client at %s (build it first)" % executable)
        self.client = self._spawn([executable, *args], cwd=self.work, env=self.env(KOVIXPC_PORTAL_BASE=base),
                                  stdout=open(os.path.join(self.tmp, "client.out"), "wb"),
                                  stderr=open(os.path.join(self.tmp, "client.err"), "wb"))
        return self.client

    def wait_exit(self, process, timeout):
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("the process %s did not end within %.0f s" % (process.args[0], timeout))

    def close(self, failed=False):
        if failed and self.display:
            try:
                sys.stderr.write("screen at the failure: %s\n" % self.screenshot("failed-" + self.name))
            except (subprocess.CalledProcessError, OSError):
                pass
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if failed:
            for name in ("client.err", "portal.err", "weston.log"):
                path = os.path.join(self.tmp, name)
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        sys.stderr.write("--- %s ---\n%s\n" % (name, f.read()[-4000:]))
            sys.stderr.write("--- log ---\n%s\n" % "\n".join(self.log_lines()[-40:]))
        if failed or self.keep:
            sys.stderr.write("kept %s\n" % self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    # --- the display -----------------------------------------------------

    def xdotool(self, *args, check_status=True):
        result = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True)
        if check_status and result.returncode != 0:
            raise TestFailure("xdotool %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout.strip()

    def windows(self, name):
        output = self.xdotool("search", "--onlyvisible", "--name", name, check_status=False)
        return [w for w in output.split() if w]

    def visible_windows(self):
        return self.windows(".*")

    def wait_window(self, name, timeout=30):
        return wait_until(lambda: (self.windows(name) or [None])[0], timeout, "a window named %r" % name)

    def window_geometry(self, window):
        output = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in output.splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", str(button))

    def keys(self, window, *keys):
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--clearmodifiers", *keys)

    def type_text(self, window, text):
        """Types text into the window; a client started after
        map_characters(text) gets every character."""
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("type", "--delay", "20", text)

    def close_box(self, window):
        press_close_box(self.display, window)

    def screenshot(self, name, window="root"):
        """Saves the screen, or only the window with that id, as NAME.png next
        to the test's output; returns the path."""
        folder = os.environ.get("KOVIXPC_GUI_SHOTS") or os.path.join(BIN_DIR, "..", "gui-screenshots")
        os.makedirs(folder, exist_ok=True)
        path = os.path.abspath(os.path.join(folder, name + ".png"))
        subprocess.run(["import", "-display", self.display, "-window", str(window), path], check=True,
                       env=self.env(), capture_output=True)
        return path

    # --- the log ---------------------------------------------------------

    @property
    def log_path(self):
        return os.path.join(self.home, ".kovixpc", "kovixpc.log")

    def log_lines(self):
        """The log's lines without their time stamps ("INFO - ...")."""
        try:
            with open(self.log_path, "rb") as f:
                raw = f.read().decode("utf-8")
        except OSError:
            return []
        return [line.split("] ", 1)[1] if "] " in line else line for line in raw.split("\r\n") if line]

    def log_count(self, line):
        return self.log_lines().count(line)


def run(name, body):
    """Runs body(session) and turns the outcome into the exit status."""
    session = Session(name)
    failed = True
    try:
        body(session)
        failed = False
        print("%s: passed" % name)
        return 0
    except TestFailure as failure:
        print("%s: FAILED: %s" % (name, failure), file=sys.stderr)
        return 1
    finally:
        session.close(failed)
