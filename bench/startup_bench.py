#!/usr/bin/env python3
"""Start-up benchmark of the client window, beside a bare WebKitGTK window
loading the same portal page (the floor the client cannot go below).

For each program and run: the wall time from process start to the end of the
page's first load (the page's load event, reported by a beacon), and the peak
memory of the program with all its processes (WebKit's network and web
processes), as summed RSS and summed PSS (shared pages divided among the
processes that share them). Prints the medians; asserts nothing.

    bench/startup_bench.py [--runs N] [--bin-dir build/bin] [--delay-ms N]

Needs Xvfb; starts its own display, the demo portal and a small proxy that
adds the beacon to the portal page and, with --delay-ms, holds every portal
response that long (a portal across a network instead of on loopback)."""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "gui"))
import lib  # noqa: E402

BEACON = b"<script>addEventListener('load', () => navigator.sendBeacon('/bench/loaded'));</script>"


class BeaconProxy:
    """Forwards everything to the demo portal; adds the beacon to HTML pages
    and notes when it arrives."""

    def __init__(self, upstream_origin, delay_s=0.0):
        self.upstream = upstream_origin
        self.delay_s = delay_s
        self.loaded = threading.Event()
        self.loaded_at = None
        proxy = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, fmt, *args):
                pass

            def do_POST(self):
                if self.path == "/bench/loaded":
                    if not proxy.loaded.is_set():
                        proxy.loaded_at = time.monotonic()
                        proxy.loaded.set()
                    self.read_body()
                    return self.reply(204, b"", "text/plain")
                self.forward()

            def do_GET(self):
                self.forward()

            def read_body(self):
                length = int(self.headers.get("Content-Length") or 0)
                return self.rfile.read(length) if length else None

            def forward(self):
                request = urllib.request.Request(proxy.upstream + self.path, data=self.read_body(),
                                                 method=self.command)
                try:
                    with urllib.request.urlopen(request, timeout=30) as response:
                        status, body = response.status, response.read()
                        content_type = response.headers.get("Content-Type", "application/octet-stream")
                except urllib.error.HTTPError as error:
                    status, body, content_type = error.code, error.read(), "text/plain"
                if content_type.startswith("text/html"):
                    body = body.replace(b"</body>", BEACON + b"</body>", 1)
                if proxy.delay_s:
                    time.sleep(proxy.delay_s)
                self.reply(status, body, content_type)

            def reply(self, status, body, content_type):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.origin = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def reset(self):
        self.loaded.clear()
        self.loaded_at = None

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(session, proxy, args, env, settle):
    """One run: (seconds to the first finished load, peak RSS MiB, peak PSS MiB)."""
    proxy.reset()
    started = time.monotonic()
    process = subprocess.Popen(args, env=env, cwd=session.work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak_rss = peak_pss = 0
    try:
        end = None
        while end is None or time.monotonic() < end:
            pids = [process.pid] + lib.descendants(process.pid)
            peak_rss = max(peak_rss, sum(lib.rss_kib(pid) for pid in pids))
            peak_pss = max(peak_pss, sum(pss_kib(pid) for pid in pids))
            if end is None and proxy.loaded.is_set():
                end = time.monotonic() + settle
            if time.monotonic() - started > 60:
                raise lib.TestFailure("%s: no finished load within 60 s" % os.path.basename(args[0]))
            time.sleep(0.05)
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return proxy.loaded_at - started, peak_rss / 1024.0, peak_pss / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--bin-dir", default=lib.BIN_DIR)
    parser.add_argument("--delay-ms", type=int, default=0, help="added to every portal response")
    parser.add_argument("--settle", type=float, default=1.0, help="seconds of memory sampling after the load")
    options = parser.parse_args()
    client = os.path.abspath(os.path.join(options.bin_dir, "kovixpc"))
    bare = os.path.abspath(os.path.join(options.bin_dir, "..", "bench", "bare_webkit_window"))
    for program in (client, bare):
        if not os.access(program, os.X_OK):
            sys.exit("startup_bench: %s is missing; build kovixpc and bare_webkit_window" % program)

    session = lib.Session("bench")
    proxy = None
    try:
        session.start_display()
        base = session.start_demo_portal()
        upstream = base[: base.index("/", len("http://"))]
        proxy = BeaconProxy(upstream, options.delay_ms / 1000.0)
        proxied_base = proxy.origin + base[len(upstream):]
        page = proxied_base + "/Kovix?openerOrigin=&BusinessNo=40318256"
        programs = {
            "kovixpc": ([client], session.env(KOVIXPC_PORTAL_BASE=proxied_base)),
            "bare WebKitGTK window": ([bare, page], session.env()),
        }
        figures = {name: [] for name in programs}
        for run in range(options.runs + 1):
            # Each round runs both, in turns, so that a load on the machine
            # that comes and goes weighs on both alike.
            for name in (list(programs) if run % 2 else list(reversed(programs))):
                args, env = programs[name]
                result = measure(session, proxy, args, env, options.settle)
                if run > 0:  # the first round warms the caches
                    figures[name].append(result)
        print("startup_bench: %d runs each, %d ms added to each portal response, medians (min-max)"
              % (options.runs, options.delay_ms))
        print("%-24s %22s %22s %22s" % ("", "to first load (s)", "peak RSS (MiB)", "peak PSS (MiB)"))
        medians = {}
        for name, results in figures.items():
            columns = []
            for index in range(3):
                values = [r[index] for r in results]
                medians.setdefault(name, []).append(statistics.median(values))
                columns.append("%7.3f (%.3f-%.3f)" % (statistics.median(values), min(values), max(values))
                               if index == 0 else
                               "%7.1f (%.1f-%.1f)" % (statistics.median(values), min(values), max(values)))
            print("%-24s %22s %22s %22s" % (name, *columns))
        client_medians, bare_medians = medians["kovixpc"], medians["bare WebKitGTK window"]
        print("%-24s %22s %22s %22s" % ("kovixpc / bare window",
                                        *("%.2fx" % (c / b if b else float("nan"))
                                          for c, b in zip(client_medians, bare_medians))))
        # The same ratio round by round: the two runs of a round saw the same load.
        rounds = list(zip(figures["kovixpc"], figures["bare WebKitGTK window"]))
        print("%-24s %22s %22s %22s" % ("  median of each round's", *(
            "%.2fx" % statistics.median(c[i] / b[i] for c, b in rounds if b[i]) for i in range(3))))
    except lib.TestFailure as failure:
        sys.exit("startup_bench: %s" % failure)
    finally:
        if proxy:
            proxy.close()
        session.close()


if __name__ == "__main__":
    main()
