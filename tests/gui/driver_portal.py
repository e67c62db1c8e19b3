"""A minimal portal for the GUI tests that need to steer the page: it answers
the connection check and the version endpoint, and its page posts the
messages of a plan the test sets (a step with "on_key" posts its message
whenever that key reaches the page), and reports every reply and key-down
back to the test. Runs in the test's own process."""

import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = """<!doctype html>
<html lang="zh-Hant"><head><meta charset="utf-8"><title>driver</title></head>
<body style="font-size:20px">
<h1>測試頁面</h1><p id="status">載入中</p><input id="field" autofocus>
<script>
'use strict';
const report = (event) => fetch('/driver/event', {method: 'POST', body: JSON.stringify(event)});
const api = window.chrome && window.chrome.webview;
const onKey = {};
document.addEventListener('keydown', (e) => {
  report({type: 'key', key: e.key});
  if (api && onKey[e.key] !== undefined) api.postMessage(onKey[e.key]);
});
window.addEventListener('load', async () => {
  if (!api) { report({type: 'no-api'}); return; }
  let received = 0;
  api.addEventListener('message', (e) => report({type: 'reply', n: ++received, data: e.data}));
  const plan = await (await fetch('/driver/plan', {cache: 'no-store'})).json();
  document.getElementById('status').textContent = '就緒';
  report({type: 'ready'});
  for (const step of plan) {
    if (step.on_key !== undefined) { onKey[step.on_key] = step.post; continue; }
    if (step.wait) await new Promise((done) => setTimeout(done, step.wait));
    if (step.post !== undefined) api.postMessage(step.post);
  }
  document.getElementById('field').focus();
});
</script></body></html>
"""


class DriverPortal:
    def __init__(self, plan=(), version="0.0.0.0000000000"):
        self.plan = list(plan)
        self.version = version
        self.events = []
        self.lock = threading.Condition()
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self.server.daemon_threads = True
        self.base = "http://127.0.0.1:%d/Kovix" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def of_type(self, kind):
        with self.lock:
            return [e for e in self.events if e.get("type") == kind]

    def replies(self):
        """The replies in the order the page received them."""
        return [e["data"] for e in sorted(self.of_type("reply"), key=lambda e: e["n"])]

    def _handler(self):
        portal = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, fmt, *args):
                pass

            def send(self, status, body, content_type="text/plain; charset=utf-8"):
                body = body.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path, _, query = self.path.partition("?")
                if path == "/Kovix/Kovix" and "KovixPCCheckConnection=true" in query:
                    return self.send(200, "OK")
                if path == "/Kovix/Kovix":
                    return self.send(200, PAGE, "text/html; charset=utf-8")
                if path == "/Kovix/kovixpfx/version":
                    return self.send(200, portal.version)
                if path == "/driver/plan":
                    return self.send(200, json.dumps(portal.plan), "application/json")
                return self.send(404, "not found")

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                if self.path == "/driver/event":
                    with portal.lock:
                        portal.events.append(json.loads(body.decode("utf-8")))
                        portal.lock.notify_all()
                    return self.send(200, "{}", "application/json")
                return self.send(404, "not found")

        return Handler
