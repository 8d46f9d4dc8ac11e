#!/usr/bin/env python3
"""Loopback page server for room-window tests (reusable: import or run).

Pages:
  /murkhalls/<slug>?tier=..   a room page: reports what it saw (its full address,
                              fragment included, window sizes, navigator.webdriver,
                              document.title) by POSTing to /report
  /flip                       a page that changes its document title every 5 ms
  /slow?ms=N                  a room page whose response waits N ms
  /slow?gate=NAME             a room page whose response waits until server.open_gate(NAME)
  /media[?check=NAME]         a page that asks for camera and microphone (reports the answer);
                              with check, it also reports whether the request has settled
                              once server.open_gate(NAME) is called
  /download?t=TOKEN&how=H     a page that starts a download of /file?t=TOKEN (an attachment
                              whose body is server.download_body(TOKEN)), by a <a download>
                              click (H=anchor) or by navigating to it (H=navigation), then
                              reports what the server saw of that transfer once it has ended
Every request line is kept (server.requests) and reports are served at GET /reports.

    server = RoomPageServer(); server.start(); ...; server.stop()
    python3 room_page_server.py --port 8443
"""
import argparse
import json
import ssl
import threading
import time
import urllib.parse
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
let settled = false;
navigator.mediaDevices.getUserMedia({ video: true, audio: true })
  .then((s) => { settled = true; report({ kind: "media", granted: true, tracks: s.getTracks().length }); })
  .catch((e) => { settled = true; report({ kind: "media", granted: false, error: String(e) }); });
const check = new URLSearchParams(location.search).get("check");
if (check)
  fetch("/gate?name=" + encodeURIComponent(check)).then(async () => {
    const camera = await navigator.permissions.query({ name: "camera" });
    report({ kind: "media-state", check, settled, camera: camera.state });
  });
</script></body></html>
"""

# Only one download per page: a second one would meet the browser's limit on
# automatic downloads instead of the room's refusal.
DOWNLOAD_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Download</title>
<link rel="icon" href="data:,">""" + REPORT_SCRIPT + """</head><body><a id="a" download>file</a>
<script>
const query = new URLSearchParams(location.search);
const token = query.get("t"), how = query.get("how");
const file = "/file?t=" + encodeURIComponent(token);
if (how === "navigation") {
  location.href = file;
} else {
  const a = document.getElementById("a");
  a.href = file;
  a.click();
}
fetch("/file-ended?t=" + encodeURIComponent(token)).then((r) => r.json())
  .then((ended) => report({ kind: "download", how, ended }));
</script></body></html>
"""

DOWNLOAD_LINES = 8192  # 8192 lines of 52 bytes: more than a socket buffer holds


class RoomPageServer:
    def __init__(self, host="127.0.0.1", port=0, pages=None, tls=None):
        """pages: more pages of a test's own, {path: html}; tls: (certificate file, key
        file) to serve https."""
        self.requests = []
        self.pages = dict(pages or {})
        self.reports = []
        self.transfers = {}  # download token: {"sent": bytes, "complete": bool}
        self.gates = set()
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

            def _send_download(self, token):
                data = outer.download_body(token)
                with outer.report_event:
                    outer.transfers[token] = transfer = {"sent": 0, "complete": False}
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Disposition", 'attachment; filename="murk-download.bin"')
                    self.send_header("Content-Length", str(len(data)))
                    self.send_header("Cache-Control", "no-store")
                    self.end_headers()
                    for start in range(0, len(data), 16384):
                        self.wfile.write(data[start:start + 16384])
                        transfer["sent"] = min(start + 16384, len(data))
                    self.wfile.flush()
                    transfer["complete"] = True
                except OSError:
                    self.close_connection = True  # the browser dropped it
                with outer.report_event:
                    transfer["ended"] = True
                    outer.report_event.notify_all()

            def do_GET(self):
                with outer.lock:
                    outer.requests.append({"method": "GET", "path": self.path,
                                           "host": self.headers.get("Host"), "time": time.time()})
                path = self.path.split("?")[0]
                query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
                if path in outer.pages:
                    self._send(200, outer.pages[path])
                elif path.startswith("/murkhalls/"):
                    self._send(200, ROOM_PAGE)
                elif path == "/flip":
                    self._send(200, FLIP_PAGE)
                elif path == "/slow":
                    if "gate" in query:
                        outer.wait_gate(query["gate"])
                    else:
                        time.sleep(int(query.get("ms", 1000)) / 1000)
                    self._send(200, ROOM_PAGE)
                elif path == "/gate":
                    outer.wait_gate(query.get("name", ""))
                    self._send(200, "open", "text/plain")
                elif path == "/media":
                    self._send(200, MEDIA_PAGE)
                elif path == "/download":
                    self._send(200, DOWNLOAD_PAGE)
                elif path == "/file":
                    self._send_download(query.get("t", ""))
                elif path == "/file-ended":
                    self._send(200, json.dumps(outer.wait_transfer(query.get("t", ""))), "application/json")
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

    @staticmethod
    def download_body(token):
        """The body served at /file?t=TOKEN: lines that name the token, so a copy anywhere is found."""
        return ("murkhalls download %s\n" % token).encode() * DOWNLOAD_LINES

    def open_gate(self, name):
        with self.report_event:
            self.gates.add(name)
            self.report_event.notify_all()

    def wait_gate(self, name, timeout=60):
        with self.report_event:
            self.report_event.wait_for(lambda: name in self.gates, timeout)

    def wait_transfer(self, token, timeout=20):
        """What was sent of /file?t=TOKEN once that transfer has ended ({"requested": False} if it
        never started within the timeout)."""
        with self.report_event:
            self.report_event.wait_for(lambda: self.transfers.get(token, {}).get("ended"), timeout)
            transfer = self.transfers.get(token)
            if not transfer:
                return {"requested": False}
            return {"requested": True, "sent": transfer["sent"], "complete": transfer["complete"],
                    "size": len(self.download_body(token))}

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
