#!/usr/bin/env python3
"""Kills the client (kovixpc --bridge-stdio) and kovixpc-store with SIGKILL at
random moments while they write, and checks after every kill that nothing the
user had is lost and nothing is left behind:

- store imports, four processes at a time (two clients importing through
  ImportCertByMode mode "2", two kovixpc-store import): the store lists, and
  every certificate whose import was acknowledged is there with its key;
- ChangePfxMima on a legacy (3DES/RC2) and on an AES PFX: the file opens
  with the old or the new password (the new one once the change was
  acknowledged);
- ImportCertByMode mode "1" over an existing PFX: the file is the old or the
  new PFX byte for byte, never cut short;
- after each operation that completes, no temporary file is beside the PFX or
  in the store.

Everything happens in a temporary folder that is HOME and XDG_DATA_HOME.
Usage: test_kill.py [BIN_DIR] (default $KOVIXPC_BIN_DIR). KOVIXPC_KILL_SEED
seeds the random delays; KOVIXPC_KILL_SCALE multiplies the kills each part aims at and
the time it may take (each part stops at whichever comes first).
"""
import base64
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

BIN_DIR = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.environ["KOVIXPC_BIN_DIR"])
CLIENT = os.path.join(BIN_DIR, "kovixpc")
STORE_TOOL = os.path.join(BIN_DIR, "kovixpc-store")
TEMPORARY = re.compile(r"^\..+\.[A-Za-z0-9]{6}$")  # ".NAME.XXXXXX" beside NAME
HANG_SECONDS = 20
SCALE = float(os.environ.get("KOVIXPC_KILL_SCALE", "1"))

END_ENTITY_CONFIG = """[req]
distinguished_name = dn
x509_extensions = ee
prompt = no
[dn]
CN = unused
[ee]
basicConstraints = critical,CA:FALSE
keyUsage = digitalSignature
"""


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Fixtures:
    """A root, end-entity certificates it signed and their PFX files, made with
    the openssl command."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        self.config = self.path("ee.cnf")
        with open(self.config, "w") as out:
            out.write(END_ENTITY_CONFIG)
        self.openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", self.path("root.key"), "-out", self.path("root.pem"), "-subj", "/CN=Kill Test Root",
                     "-days", "30")
        self.openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", self.path("user.key"))

    def path(self, name):
        return os.path.join(self.folder, name)

    @staticmethod
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def user_pfx(self, number, password, legacy=False):
        """PFX path and the certificate's SHA-1 (lower-case hex)."""
        cert = self.path(f"user{number}.pem")
        pfx = self.path(f"user{number}{'-legacy' if legacy else ''}.pfx")
        self.openssl("req", "-x509", "-config", self.config, "-key", self.path("user.key"), "-CA",
                     self.path("root.pem"), "-CAkey", self.path("root.key"), "-subj", f"/CN=Kill Test User {number}",
                     "-set_serial", str(1000 + number), "-days", "30", "-out", cert)
        self.openssl("pkcs12", "-export", *(["-legacy"] if legacy else []), "-in", cert, "-inkey",
                     self.path("user.key"), "-certfile", self.path("root.pem"), "-out", pfx, "-passout",
                     "pass:" + password)
        with open(cert) as pem:
            der = base64.b64decode("".join(line for line in pem.read().splitlines() if "-----" not in line))
        return pfx, hashlib.sha1(der).hexdigest()


def opens_with(pfx, password):
    return subprocess.run(["openssl", "pkcs12", "-legacy", "-in", pfx, "-noout", "-passin", "pass:" + password],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def temporaries(folder):
    return sorted(name for name in os.listdir(folder) if TEMPORARY.match(name))


class Process:
    """One client or kovixpc-store run that may be killed at a set moment."""

    def __init__(self, sandbox, argv):
        self.proc = subprocess.Popen(argv, cwd=sandbox.home, env=sandbox.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.timer = None
        self.watchdog = threading.Timer(HANG_SECONDS, self.proc.kill)
        self.watchdog.start()

    def reply(self):
        """The next reply line as JSON (for the client)."""
        line = self.proc.stdout.readline()
        check(line, "the client ended before its first reply")
        return json.loads(line)

    def send_and_kill_after(self, line, delay):
        if line is not None:
            self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.close()  # the client ends after the last message
        self.sent = time.monotonic()
        self.timer = threading.Timer(delay, self.kill)
        self.timer.start()

    def kill(self):
        try:
            self.proc.send_signal(signal.SIGKILL)
        except ProcessLookupError:
            pass

    def finish(self):
        """(killed, complete stdout lines)"""
        out = self.proc.stdout.read()
        self.proc.wait()
        self.elapsed = time.monotonic() - self.sent
        if self.timer:
            self.timer.cancel()
        hung = not self.watchdog.is_alive() and self.proc.returncode == -signal.SIGKILL
        self.watchdog.cancel()
        check(not hung, "a process did not end within %d s" % HANG_SECONDS)
        lines = out.decode(errors="replace").split("\n")[:-1]  # a cut last line is no reply
        killed = self.proc.returncode == -signal.SIGKILL
        if not killed:
            check(self.proc.returncode == 0, "exit status %d" % self.proc.returncode)
        return killed, lines


class Sandbox:
    def __init__(self, root):
        self.home = os.path.join(root, "home")
        os.makedirs(self.home)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        self.env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "xdg"), GSETTINGS_BACKEND="memory")
        self.store = os.path.join(self.home, "xdg", "kovixpc", "certstore")

    def client(self):
        proc = Process(self, [CLIENT, "--bridge-stdio"])
        proc.proc.stdin.write(b'{"method":"GetVersion"}\n')
        proc.proc.stdin.flush()
        proc.reply()  # started and answering: what follows is the operation itself
        return proc

    def store_tool(self, *args):
        return Process(self, [STORE_TOOL, *args])

    def listed(self):
        run = subprocess.run([STORE_TOOL, "list"], env=self.env, capture_output=True, text=True, timeout=HANG_SECONDS)
        check(run.returncode == 0, "kovixpc-store list failed: " + run.stderr)
        check("(undecodable certificate)" not in run.stdout, "an undecodable entry: " + run.stdout)
        return {fields[1]: fields[-1] for fields in (line.split("\t") for line in run.stdout.splitlines())
                if fields[0] == "MY"}


class Figures:
    def __init__(self):
        self.rows = {}
        self.lock = threading.Lock()

    def count(self, scenario, outcome):
        with self.lock:
            row = self.rows.setdefault(scenario, {})
            row[outcome] = row.get(outcome, 0) + 1

    def kills(self, scenario=None):
        with self.lock:
            return sum(n for name, row in self.rows.items() if scenario in (None, name)
                       for outcome, n in row.items() if outcome.startswith("killed"))


class Budget:
    """A part goes on until it has killed so many processes or its time is up,
    whichever comes first: on a busy machine kills land less often."""

    def __init__(self, kills, seconds):
        self.kills = kills * SCALE
        self.deadline = time.monotonic() + seconds * SCALE

    def more(self, figures, scenario):
        return figures.kills(scenario) < self.kills and time.monotonic() < self.deadline


def change_message(old, new):
    return json.dumps({"method": "ChangePfxMima", "oldMima": old, "newMima": new, "sn": ""})


def run_store_imports(sandbox, fixtures, figures, rng, budget):
    pool = iter(range(10**6))
    made = []

    def make(count):
        with ThreadPoolExecutor(max_workers=2) as executor:
            numbers = [next(pool) for _ in range(count)]
            made.extend(executor.map(lambda n: fixtures.user_pfx(n, "匯入密碼"), numbers))

    def import_message(pfx):
        with open(pfx, "rb") as source:
            b64 = base64.b64encode(source.read()).decode()
        return json.dumps({"method": "ImportCertByMode", "mima": "匯入密碼", "userPfx": b64, "mode": "2",
                           "userPath": "", "memberNo": "x"}, ensure_ascii=False)

    make(40)
    acknowledged = set()

    def import_batch(batch, client_delay, tool_delay):
        """Four imports at once; (kind, outcome, seconds) of each."""
        clients = [sandbox.client() for _ in range(2)]
        tools = [sandbox.store_tool("import", pfx, "--password", "匯入密碼") for pfx, _ in batch[2:]]
        for proc, (pfx, _) in zip(clients, batch[:2]):
            proc.send_and_kill_after(import_message(pfx), client_delay())
        for proc in tools:
            proc.send_and_kill_after(None, tool_delay())
        runs = []
        for proc, (pfx, sha1), kind in zip(clients + tools, batch, ["client"] * 2 + ["kovixpc-store"] * 2):
            killed, lines = proc.finish()
            done = any(json.loads(l).get("errorCode") == "0" for l in lines) if kind == "client" else \
                lines == ["imported " + pfx]
            check(killed or done, "%s import neither finished nor was killed: %s" % (kind, lines))
            if done:
                acknowledged.add(sha1)
            outcome = ("completed" if not killed else "killed after acknowledging" if done else
                       "killed, certificate stored" if sha1 in sandbox.listed() else "killed, nothing stored")
            runs.append((kind, outcome, proc.elapsed))
        return runs

    # How long each kind of import takes when four run at once (kovixpc-store
    # from its start, the client from the request); kills fall in that time.
    plain = import_batch(made[:4], lambda: HANG_SECONDS, lambda: HANG_SECONDS)
    check(all(outcome == "completed" for _, outcome, _ in plain), "plain imports failed: %s" % plain)
    client_time = max(elapsed for kind, _, elapsed in plain if kind == "client")
    tool_time = max(elapsed for kind, _, elapsed in plain if kind != "client")

    round_number = 0
    while budget.more(figures, "store imports"):
        round_number += 1
        if len(made) < 4 * round_number + 4:
            make(40)
        runs = import_batch(made[4 * round_number:4 * round_number + 4],
                            lambda: rng.uniform(0, 1.2 * client_time), lambda: rng.uniform(0, 1.2 * tool_time))
        for _, outcome, _ in runs:
            figures.count("store imports", outcome)
        listed = sandbox.listed()
        missing = acknowledged - set(listed)
        check(not missing, "acknowledged certificates missing from the store: %s" % sorted(missing))
        check(all(listed[sha1] == "exportable" for sha1 in acknowledged), "a certificate lost its key")
        for name in ("MY", "CA", "ROOT"):
            left = temporaries(os.path.join(sandbox.store, name))
            check(not left, "temporaries in the store: %s" % left)
    return len(acknowledged)


def run_password_changes(sandbox, fixtures, figures, rng, budget, legacy):
    scenario = "ChangePfxMima " + ("legacy" if legacy else "AES")
    folder = os.path.join(sandbox.home, "legacy" if legacy else "aes")
    os.makedirs(folder)
    source, _ = fixtures.user_pfx(900 + legacy, "舊密碼1", legacy=legacy)
    pfx = os.path.join(folder, "u.pfx")
    shutil.copyfile(source, pfx)
    passwords = ["舊密碼1", "新密碼2"]
    current = 0
    query = json.dumps({"method": "QueryPfxUserPath", "userPath": pfx})

    def change(delay):
        client = sandbox.client()
        client.proc.stdin.write(query.encode() + b"\n")
        client.proc.stdin.flush()
        check(client.reply()["errorCode"] == "0", "QueryPfxUserPath failed")
        message = change_message(passwords[current], passwords[1 - current])
        client.send_and_kill_after(message, delay)
        return client.finish() + (client.elapsed,)

    # The quickest of three plain changes: a slow one (a busy machine) would
    # let most later ones finish before their kill.
    change_time = HANG_SECONDS
    for _ in range(3):
        change_time = min(change_time, change(HANG_SECONDS)[2])
        current = 1 - current
        check(opens_with(pfx, passwords[current]), "a plain change failed")
    while budget.more(figures, scenario):
        killed, lines, _ = change(rng.uniform(0, 1.5 * change_time))
        replies = [json.loads(l) for l in lines if '"ChangePfxMima"' in l]
        done = bool(replies) and replies[0]["errorCode"] == "0"
        check(killed or done, "%s neither finished nor was killed: %s" % (scenario, lines))
        old, new = opens_with(pfx, passwords[current]), opens_with(pfx, passwords[1 - current])
        check(old or new, "%s: the PFX opens with neither password" % scenario)
        check(new or not done, "%s: acknowledged, yet the PFX does not open with the new password" % scenario)
        left = temporaries(folder)
        if done:
            check(not left, "%s: temporaries after a completed change: %s" % (scenario, left))
        figures.count(scenario, ("completed" if not killed else
                                 "killed after acknowledging" if done else
                                 "killed, new password in place" if new else "killed, old password kept")
                      + (", temporary left" if left else ""))
        if new:
            current = 1 - current


def run_mode_one_overwrites(sandbox, fixtures, figures, rng, budget):
    folder = os.path.join(sandbox.home, "saved")
    os.makedirs(folder)
    contents = []
    for number in (950, 951):
        with open(fixtures.user_pfx(number, "匯入密碼")[0], "rb") as source:
            contents.append(source.read())
    target = os.path.join(folder, "M001.pfx")

    def write(index, delay):
        client = sandbox.client()
        message = json.dumps({"method": "ImportCertByMode", "mima": "匯入密碼",
                              "userPfx": base64.b64encode(contents[index]).decode(), "mode": "1",
                              "userPath": folder + "/", "memberNo": "M001"}, ensure_ascii=False)
        client.send_and_kill_after(message, delay)
        return client.finish() + (client.elapsed,)

    write_time = min(write(0, HANG_SECONDS)[2] for _ in range(3))
    current = 0
    while budget.more(figures, "mode 1 overwrite"):
        killed, lines, _ = write(1 - current, rng.uniform(0, 1.5 * write_time))
        done = any(json.loads(l).get("errorCode") == "0" for l in lines)
        check(killed or done, "mode 1 neither finished nor was killed: %s" % lines)
        with open(target, "rb") as written:
            now = written.read()
        check(now in contents, "mode 1: the PFX is neither the old nor the new one (%d bytes)" % len(now))
        check(now == contents[1 - current] or not done, "mode 1: acknowledged, yet the old PFX is in place")
        left = temporaries(folder)
        if done:
            check(not left, "mode 1: temporaries after a completed write: %s" % left)
        replaced = now == contents[1 - current]
        figures.count("mode 1 overwrite", ("completed" if not killed else
                                           "killed after acknowledging" if done else
                                           "killed, new file in place" if replaced else "killed, old file kept")
                      + (", temporary left" if left else ""))
        if replaced:
            current = 1 - current


def main():
    if not os.path.exists(CLIENT):
        print("no %s in this build: skipped" % CLIENT)
        return 0
    seed = int(os.environ.get("KOVIXPC_KILL_SEED", random.randrange(2**32)))
    rng = random.Random(seed)
    print("seed %d (KOVIXPC_KILL_SEED seeds the delays)" % seed)
    root = tempfile.mkdtemp(prefix="kovixpc-kill-")
    figures = Figures()
    started = time.monotonic()
    try:
        sandbox = Sandbox(root)
        fixtures = Fixtures(os.path.join(root, "fixtures"))
        kept = run_store_imports(sandbox, fixtures, figures, rng, Budget(100, 30))
        # Each of these works on its own file: they run side by side.
        scenarios = [
            lambda r: run_password_changes(sandbox, fixtures, figures, r, Budget(70, 45), legacy=True),
            lambda r: run_password_changes(sandbox, fixtures, figures, r, Budget(70, 45), legacy=False),
            lambda r: run_mode_one_overwrites(sandbox, fixtures, figures, r, Budget(70, 45)),
        ]
        with ThreadPoolExecutor(max_workers=len(scenarios)) as executor:
            runs = [executor.submit(scenario, random.Random(rng.random())) for scenario in scenarios]
            for run in runs:
                run.result()
    except Failure as failure:
        print("FAILED: %s" % failure)
        print("figures so far: %s" % json.dumps(figures.rows, ensure_ascii=False))
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for scenario, row in figures.rows.items():
        print("%-22s %s" % (scenario, ", ".join("%s: %d" % item for item in sorted(row.items()))))
    print("%d kills, %d acknowledged certificates all in the store, %.1f s" %
          (figures.kills(), kept, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
