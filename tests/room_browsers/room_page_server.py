#!/usr/bin/env python3
"""Loopback page server for room-window tests (reusable: import or run).

Pages:
  /murkhalls/<slug>?tier=..   a room page: reports what it saw (its full address,
                              fragment included, window sizes, navigator.webdriver,
                              document.title) by POSTing to /report
  /flip                       a page that changes its document title every 5 ms
  /slow?ms=N                  a room page whose response waits N ms
  /media                      a page that asks for camera and microphone (reports the answer)
  /download                   a page that starts a download of /file (an attachment)
Every request line is kept (server.requests) and reports are served at GET /reports.

    server = RoomPageServer(); server.start(); ...; server.stop()
    python3 room_page_server.py --port 8443
"""
import argparse
import json
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REPORT_SCRIPT = """
<script>
"use strict";
function report(extra) {
  const seen = Object.assign({ href: location.href, hash: location.hash,
    innerWidth, innerHeight, outerWidth, outerHeight, devicePixelRatio,
    webdriver: navigator.webdriver, title: document.title,
    fcp_epoch_ms: (performance.getEntriesByName("first-contentful-paint")[0] || {}).startTime
                  + performance.timeOrigin,
    rtc: typeof RTCPeerConnection === "function" }, extra || {});
  return fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" },
                            body: JSON.stringify(seen) });
}
</script>
"""

ROOM_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Room page</title>
<link rel="icon" href="data:,">""" + REPORT_SCRIPT + """</head>
<body style="background:#fff;font:16px sans-serif"><h1>Reference room</h1>
<script>
addEventListener("load", () => setTimeout(() => report({ kind: "room" }), 300));
</script></body></html>
"""

FLIP_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Launcher</title>
<link rel="icon" href="data:,">""" + REPORT_SCRIPT + """</head>
<body><h1>Title flipper</h1>
<script>
let n = 0;
const flip = setInterval(() => {
  n += 1;
  if (n % 3 === 0) {            // replace the <title> element too
    document.querySelector("title")?.remove();
    const t = document.createElement("title"); t.textContent = "Murkhalls " + n;
    document.head.appendChild(t);
  } else {
    document.title = "Murkhalls launcher " + n;
  }
}, 5);
setTimeout(() => { clearInterval(flip); document.title = "Murkhalls"; report({ kind: "flip", flips: n }); }, 4000);
</script></body></html>
"""

MEDIA_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Media</title>
<link rel="icon" href="data:,">""" + REPORT_SCRIPT + """</head><body><h1>Media</h1>
<script>
navigator.mediaDevices.getUserMedia({ video: true, audio: true })
  .then((s) => report({ kind: "media", granted: true, tracks: s.getTracks().length }))
  .catch((e) => report({ kind: "media", granted: false, error: String(e) }));
</script></body></html>
"""

DOWNLOAD_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Download</title>
<link rel="icon" href="data:,"></head><body><a id="a" href="/file" download>file</a>
<script>document.getElementById("a").click(); setTimeout(() => { location.href = "/file"; }, 500);</script>
</body></html>
"""


class RoomPageServer:
    def __init__(self, host="127.0.0.1", port=0, pages=None, tls=None):
        """pages: more pages of a test's own, {path: html}; tls: (certificate file, key
        file) to serve https."""
        self.requests = []
        self.pages = dict(pages or {})
        self.reports = []
        self.lock = threading.Lock()
        self.report_event = threading.Condition(self.lock)
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _send(self, status, body, content_type="text/html; charset=utf-8"):
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                with outer.lock:
                    outer.requests.append({"method": "GET", "path": self.path,
                                           "host": self.headers.get("Host"), "time": time.time()})
                path = self.path.split("?")[0]
                if path in outer.pages:
                    self._send(200, outer.pages[path])
                elif path.startswith("/murkhalls/"):
                    self._send(200, ROOM_PAGE)
                elif path == "/flip":
                    self._send(200, FLIP_PAGE)
                elif path == "/slow":
                    ms = int(self.path.split("ms=")[1]) if "ms=" in self.path else 1000
                    time.sleep(ms / 1000)
                    self._send(200, ROOM_PAGE)
                elif path == "/media":
                    self._send(200, MEDIA_PAGE)
                elif path == "/download":
                    self._send(200, DOWNLOAD_PAGE)
                elif path == "/file":
                    data = b"murkhalls test download\n" * 100
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Disposition", 'attachment; filename="murk-download.bin"')
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                elif path == "/reports":
                    with outer.lock:
                        self._send(200, json.dumps(outer.reports), "application/json")
                else:
                    self._send(404, "not found", "text/plain")

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                with outer.lock:
                    outer.requests.append({"method": "POST", "path": self.path,
                                           "host": self.headers.get("Host"), "time": time.time()})
                if self.path == "/report":
                    try:
                        report = json.loads(body)
                    except ValueError:
                        report = {"invalid": body.decode(errors="replace")}
                    report["received"] = time.time()
                    with outer.report_event:
                        outer.reports.append(report)
                        outer.report_event.notify_all()
                self._send(204, b"", "text/plain")

        self.httpd = ThreadingHTTPServer((host, port), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        scheme = "http"
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
            scheme = "https"
        self.origin = "%s://%s:%d" % (scheme, host, self.port)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def wait_report(self, predicate, timeout=30):
        deadline = time.time() + timeout
        with self.report_event:
            while True:
                for r in self.reports:
                    if predicate(r):
                        return r
                left = deadline - time.time()
                if left <= 0:
                    return None
                self.report_event.wait(left)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8443)
    args = parser.parse_args()
    server = RoomPageServer(port=args.port).start()
    print("serving", server.origin, flush=True)
    try:
        server.thread.join()
    except KeyboardInterrupt:
        server.stop()
