#!/usr/bin/env python3
"""Portal simulator for kovixpc: serves the portal page, the connection check
and the update endpoints on 127.0.0.1, and collects what the page's automatic
scenario reports. Python 3 standard library only.

The portal base address printed on the READY line ends with /Kovix; the client
adds its own paths to it (/Kovix?..., /kovixpfx/version, ...).
"""

import argparse
import datetime
import hashlib
import json
import os
import signal
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True
from pfx_info import DemoPfx  # noqa: E402  (after the byte-code switch)

HERE = os.path.dirname(os.path.abspath(__file__))
STATIC_DIR = os.path.join(HERE, "static")
BASE_PATH = "/Kovix"
HASH_KEYS = {"1": "brenoza_1", "2": "brenoza_2"}
RA_FUNC = "KovixPFX"
MAX_BODY = 4 * 1024 * 1024
CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json; charset=utf-8",
}


def identify_no(business_no, api_version, hash_key_no, verify_no, member_no):
    """identifyNo as the client makes it: upper-case SHA-256 over the UTF-16LE
    bytes of the fields, the RA function name and the hash key; None for an
    unknown hash key number."""
    key = HASH_KEYS.get(hash_key_no)
    if key is None:
        return None
    text = business_no + api_version + hash_key_no + verify_no + member_no + RA_FUNC + key
    return hashlib.sha256(text.encode("utf-16-le", errors="surrogatepass")).hexdigest().upper()


def now_text():
    return datetime.datetime.now().isoformat(timespec="milliseconds")


class PortalState:
    """Everything the two servers share: options, the demo PFX, collected
    results, page loads and the scenario's progress across page reloads."""

    def __init__(self, options, pfx):
        self.options = options
        self.pfx = pfx
        self.base_url = ""
        self.foreign_origin = ""
        self.lock = threading.Condition()
        self.results = []
        self.page_loads = []
        self.requests = []
        self.scenario = {"phase": "idle"}
        self.results_file = open(options.results, "a", encoding="utf-8") if options.results else None

    def add_results(self, records):
        with self.lock:
            for record in records:
                self.results.append(record)
                if self.results_file:
                    self.results_file.write(json.dumps(record, ensure_ascii=False) + "\n")
            if self.results_file:
                self.results_file.flush()
            self.lock.notify_all()

    def wait_done(self, timeout):
        with self.lock:
            self.lock.wait_for(lambda: any(isinstance(r, dict) and r.get("done") for r in self.results), timeout)
            return list(self.results)

    def page_config(self):
        foreign_url = self.foreign_origin + "/foreign.html" if self.foreign_origin else ""
        return {
            "auto": bool(self.options.scenario),
            "close": bool(self.options.scenario_close),
            "foreignOrigin": self.foreign_origin,
            "foreignUrl": foreign_url,
            "serverVersion": self.options.version,
            "hasPfx": self.pfx.available,
        }


def make_handler(state, foreign):
    """Request handler of the main portal (foreign=False) or of the
    foreign-origin server (foreign=True)."""

    class Handler(BaseHTTPRequestHandler):
        server_version = "KovixDemoPortal/1.0"
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            if not state.options.quiet:
                sys.stderr.write("[demo-portal%s] %s\n" % (" foreign" if foreign else "", fmt % args))

        # --- responses -------------------------------------------------

        def send_body(self, status, body, content_type="text/plain; charset=utf-8", extra=None):
            if isinstance(body, str):
                body = body.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            for name, value in (extra or {}).items():
                self.send_header(name, value)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def send_json(self, status, value, cors=False):
            extra = self.cors_headers() if cors else None
            self.send_body(status, json.dumps(value, ensure_ascii=False), CONTENT_TYPES[".json"], extra)

        def cors_headers(self):
            return {
                "Access-Control-Allow-Origin": "*",
                "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
                "Access-Control-Allow-Headers": "Content-Type",
            }

        def read_body(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length < 0 or length > MAX_BODY:
                raise ValueError("body too large")
            return self.rfile.read(length) if length else b""

        # --- dispatch --------------------------------------------------

        def do_GET(self):
            self.route()

        def do_HEAD(self):
            self.route()

        def do_POST(self):
            self.route()

        def do_PUT(self):
            self.route()

        def do_OPTIONS(self):
            self.send_body(204, b"", extra=self.cors_headers())

        def route(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            if foreign:
                return self.route_foreign(url.path)
            if not url.path.startswith(BASE_PATH + "/demo/"):
                # What the client asked for, for tests; the page's own traffic
                # to the demo endpoints would only bury it.
                with state.lock:
                    state.requests.append({"time": now_text(), "method": self.command, "path": self.path})
            # The connection check may come with any method and a body.
            if url.path == BASE_PATH + "/Kovix" and query.get("KovixPCCheckConnection") == ["true"]:
                self.read_body()
                return self.send_body(200, "OK")
            if not url.path.startswith(BASE_PATH + "/") and url.path not in ("/", BASE_PATH):
                return self.send_body(404, "not found")
            sub = url.path[len(BASE_PATH):] if url.path.startswith(BASE_PATH) else url.path
            routes = {
                "/Kovix": self.portal_page,
                "/kovixpfx/version": self.version,
                "/kovixpfx/YeltFileUrl": self.update_url,
                "/download/kovixpc": self.update_file,
                "/download/kovixpc.sig": self.update_signature,
                "/demo/pfx.json": self.pfx_json,
                "/demo/check-identify": self.check_identify,
                "/demo/results": self.results,
                "/demo/wait-done": self.wait_done,
                "/demo/page-loads": self.page_loads,
                "/demo/requests": self.request_log,
                "/demo/scenario-state": self.scenario_state,
            }
            if sub in ("", "/"):
                return self.send_body(302, "", extra={"Location": BASE_PATH + "/Kovix"})
            if sub.startswith("/static/"):
                return self.static_file(sub[len("/static/"):])
            handler = routes.get(sub)
            if handler is None:
                return self.send_body(404, "not found")
            try:
                return handler(url, query)
            except ValueError as error:
                return self.send_json(400, {"error": str(error)}, cors=True)

        # --- the foreign origin ---------------------------------------

        def route_foreign(self, path):
            if self.command not in ("GET", "HEAD"):
                return self.send_body(405, "method not allowed")
            if path == "/foreign.html":
                main = state.base_url
                page = read_static("foreign.html").decode("utf-8")
                page = page.replace("/*MAIN_BASE*/null", json.dumps(main))
                return self.send_body(200, page, CONTENT_TYPES[".html"])
            return self.send_body(404, "not found")

        # --- portal endpoints -----------------------------------------

        def portal_page(self, url, query):
            if self.command not in ("GET", "HEAD"):
                return self.send_body(405, "method not allowed")
            params = {key: values[0] for key, values in query.items()}
            expected = identify_no(params.get("BusinessNo", ""), params.get("ApiVersion", ""),
                                   params.get("HashKeyNo", ""), params.get("VerifyNo", ""),
                                   params.get("MemberNo", ""))
            with state.lock:
                state.page_loads.append({
                    "time": now_text(),
                    "query": url.query,
                    "params": params,
                    "identifyNoOk": expected is not None and params.get("IdentifyNo") == expected,
                })
            config = json.dumps(state.page_config()).replace("</", "<\\/")
            page = read_static("portal.html").decode("utf-8").replace("/*DEMO_CONFIG*/null", config)
            return self.send_body(200, page, CONTENT_TYPES[".html"])

        def static_file(self, name):
            if name not in static_names():
                return self.send_body(404, "not found")
            content_type = CONTENT_TYPES.get(os.path.splitext(name)[1], "application/octet-stream")
            return self.send_body(200, read_static(name), content_type)

        def version(self, url, query):
            # No trailing line break: the client parses the body as it is.
            return self.send_body(200, state.options.version)

        def update_url(self, url, query):
            if not state.options.update_file:
                return self.send_body(404, "no update file")
            return self.send_body(200, state.base_url + "/download/kovixpc")

        def update_file(self, url, query):
            if not state.options.update_file:
                return self.send_body(404, "no update file")
            try:
                with open(state.options.update_file, "rb") as f:
                    data = f.read()
            except OSError as error:
                return self.send_body(500, "cannot read the update file: %s" % error)
            return self.send_body(200, data, "application/octet-stream")

        def update_signature(self, url, query):
            # A client built with an update key fetches the signature from
            # beside the file; without "<update file>.sig" it gets 404.
            if not state.options.update_file:
                return self.send_body(404, "no update file")
            try:
                with open(state.options.update_file + ".sig", "rb") as f:
                    data = f.read()
            except FileNotFoundError:
                return self.send_body(404, "no signature")
            except OSError as error:
                return self.send_body(500, "cannot read the signature: %s" % error)
            return self.send_body(200, data, "text/plain")

        # --- demo helpers ---------------------------------------------

        def pfx_json(self, url, query):
            return self.send_json(200, state.pfx.as_json())

        def check_identify(self, url, query):
            value = {key: query.get(key, [""])[0] for key in
                     ("businessNo", "apiVersion", "hashKeyNo", "verifyNo", "memberNo", "identifyNo")}
            expected = identify_no(value["businessNo"], value["apiVersion"], value["hashKeyNo"],
                                   value["verifyNo"], value["memberNo"])
            ok = expected is not None and value["identifyNo"] == expected
            return self.send_json(200, {"ok": ok, "knownHashKeyNo": expected is not None})

        def results(self, url, query):
            if self.command == "POST":
                try:
                    record = json.loads(self.read_body().decode("utf-8"))
                except (UnicodeDecodeError, json.JSONDecodeError) as error:
                    raise ValueError("not JSON: %s" % error)
                records = record if isinstance(record, list) else [record]
                if not all(isinstance(r, dict) for r in records):
                    raise ValueError("a result is a JSON object")
                state.add_results(records)
                return self.send_json(200, {"ok": True, "count": len(records)}, cors=True)
            with state.lock:
                records = list(state.results)
            return self.send_json(200, records, cors=True)

        def wait_done(self, url, query):
            timeout = min(float(query.get("timeout", ["60"])[0]), 600.0)
            return self.send_json(200, state.wait_done(timeout))

        def page_loads(self, url, query):
            with state.lock:
                loads = list(state.page_loads)
            return self.send_json(200, loads)

        def request_log(self, url, query):
            with state.lock:
                requests = list(state.requests)
            return self.send_json(200, requests)

        def scenario_state(self, url, query):
            # The scenario spans page loads (Logout reloads the portal), so
            # its progress lives here rather than in the page.
            if self.command == "POST":
                try:
                    update = json.loads(self.read_body().decode("utf-8"))
                except (UnicodeDecodeError, json.JSONDecodeError) as error:
                    raise ValueError("not JSON: %s" % error)
                if not isinstance(update, dict):
                    raise ValueError("the scenario state is a JSON object")
                with state.lock:
                    if update.pop("reset", False):
                        state.scenario = {"phase": "idle"}
                    state.scenario.update(update)
            with state.lock:
                scenario = dict(state.scenario)
            return self.send_json(200, scenario)

    return Handler


def static_names():
    return {name for name in os.listdir(STATIC_DIR) if os.path.isfile(os.path.join(STATIC_DIR, name))}


def read_static(name):
    with open(os.path.join(STATIC_DIR, name), "rb") as f:
        return f.read()


def parse_options(argv):
    parser = argparse.ArgumentParser(description="kovixpc portal simulator (127.0.0.1 only)")
    parser.add_argument("--port", type=int, default=0, help="port of the portal (0: any free port)")
    parser.add_argument("--foreign-port", type=int, default=None,
                        help="also serve /foreign.html on this port, a different origin (0: any free port)")
    parser.add_argument("--version", default="0.0.0.0000000000",
                        help="text of /kovixpfx/version (default 0.0.0.0000000000: never newer)")
    parser.add_argument("--update-file", default="", help="file served at /download/kovixpc")
    parser.add_argument("--results", default="", help="append every scenario result to FILE as a JSON line")
    parser.add_argument("--scenario", action="store_true", help="the page runs the scenario by itself")
    parser.add_argument("--scenario-close", action="store_true",
                        help="the scenario ends by sending Close, which ends the client")
    parser.add_argument("--pfx", default="", help="PFX file for the scenario (default: one made with openssl)")
    parser.add_argument("--pfx-password", default="", help="password of --pfx")
    parser.add_argument("--no-pfx", action="store_true", help="make no PFX when --pfx is not given")
    parser.add_argument("--quiet", action="store_true", help="no request lines on standard error")
    return parser.parse_args(argv)


def main(argv):
    options = parse_options(argv)
    pfx = DemoPfx.load(options.pfx, options.pfx_password, generate=not options.no_pfx)
    if options.pfx and not pfx.available:
        sys.stderr.write("demo-portal: cannot use --pfx: %s\n" % pfx.reason)
    state = PortalState(options, pfx)

    portal = ThreadingHTTPServer(("127.0.0.1", options.port), make_handler(state, foreign=False))
    portal.daemon_threads = True
    state.base_url = "http://127.0.0.1:%d%s" % (portal.server_address[1], BASE_PATH)
    foreign_server = None
    if options.foreign_port is not None:
        foreign_server = ThreadingHTTPServer(("127.0.0.1", options.foreign_port), make_handler(state, foreign=True))
        foreign_server.daemon_threads = True
        state.foreign_origin = "http://127.0.0.1:%d" % foreign_server.server_address[1]
        threading.Thread(target=foreign_server.serve_forever, daemon=True).start()

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    if not pfx.available:
        sys.stderr.write("demo-portal: the scenario has no PFX (%s); its PFX steps are skipped\n" % pfx.reason)
    if foreign_server:
        sys.stderr.write("demo-portal: foreign origin %s/foreign.html\n" % state.foreign_origin)
    print("READY " + state.base_url, flush=True)
    try:
        portal.serve_forever()
    finally:
        portal.server_close()
        if foreign_server:
            foreign_server.shutdown()
            foreign_server.server_close()
        if state.results_file:
            state.results_file.close()
        pfx.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
