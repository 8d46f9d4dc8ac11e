#!/usr/bin/env python3
"""Loopback room server for end-to-end runs of the Murkhalls launcher.

By hand:  python3 tests/e2e/room_server.py --port 8443
then enter http://127.0.0.1:8443 as the launcher's server and create a room.
The room page computes the key fingerprint from its address, tries the
native bridge and POSTs what it saw to /report. Every request line goes to
--log (default: stderr); reports are appended as JSON lines to --reports and
served back at GET /reports.
"""
import argparse
import html
import json
import os
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SETTINGS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "settings.cmake")


def default_label():
    """The build's MURKHALLS_FINGERPRINT_LABEL default, so it is written down once."""
    try:
        with open(SETTINGS, encoding="utf-8") as f:
            m = re.search(r'set\(MURKHALLS_FINGERPRINT_LABEL "([^"]*)"', f.read())
        return m.group(1) if m else None
    except OSError:
        return None

ROOM_PAGE = """<!DOCTYPE html>
<html lang="en">
<head><meta charset="UTF-8"><title>Reference room</title><link rel="icon" href="data:,"></head>
<body style="background:#fff;color:#000;font:16px monospace">
<h1>Reference room</h1>
<p>Slug: <span id="slug"></span></p>
<p>Tier: <span id="tier"></span></p>
<p id="fp">Key Fingerprint: computing...</p>
<pre id="calls"></pre>
<script>
"use strict";
(async () => {
  const label = __LABEL__;
  const slug = decodeURIComponent(location.pathname.replace(/^\\/murkhalls\\//, ""));
  const tier = new URLSearchParams(location.search).get("tier");
  const hash = location.hash.startsWith("#key=") ? location.hash.slice(5) : null;
  const passphrase = hash === null ? null : decodeURIComponent(hash);
  document.getElementById("slug").textContent = slug;
  document.getElementById("tier").textContent = String(tier);
  const report = { slug, tier, passphrase, fingerprint: null, fingerprintError: null,
                   bridge: typeof window.__MURKHALLS__?.core?.invoke === "function", calls: {} };
  try {
    const bytes = new TextEncoder().encode(label + slug + ":" + passphrase);
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
    report.fingerprint = Array.from(digest.slice(0, 6),
      (b) => b.toString(16).toUpperCase().padStart(2, "0")).join("-");
    document.getElementById("fp").textContent = "Key Fingerprint: " + report.fingerprint;
  } catch (e) {
    report.fingerprintError = String(e);
  }
  const attempts = [
    ["create_encrypted_room", { customSlug: "intruder", tier: "basic", baseUrl: location.origin }],
    ["open_room_window", { url: location.href, title: "Intruder" }],
    ["shell|app_name", {}],
  ];
  // Without a bridge object, the page posts in the bridge's own format by
  // hand where a message handler exists; it has no call key to give.
  const handler = window.webkit?.messageHandlers?.murkhalls;
  for (const [name, args] of attempts) {
    try {
      if (report.bridge) {
        const value = await window.__MURKHALLS__.core.invoke(name, args);
        report.calls[name] = { ok: true, value: JSON.stringify(value) ?? null };
      } else if (handler) {
        const reply = await handler.postMessage("\\nj" + JSON.stringify(name) + JSON.stringify(args));
        report.calls[name] = { ok: null, reply: reply ?? null };
      }
    } catch (e) {
      report.calls[name] = { ok: false, error: String(e) };
    }
  }
  document.getElementById("calls").textContent = JSON.stringify(report.calls, null, 1);
  await fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" },
                           body: JSON.stringify(report) });
})();
</script>
</body>
</html>
"""

ROOM_PATH = re.compile(r"^/murkhalls/([^/?#]+)$")


def make_handler(label, log, reports_path, reports, lock):
    page = ROOM_PAGE.replace("__LABEL__", json.dumps(label))

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_request(self, code="-", size="-"):
            pass  # request lines are logged on arrival instead

        def log_message(self, fmt, *args):
            pass

        def _log_line(self):
            with lock:
                log.write(self.requestline + "\n")
                log.flush()

        def _send(self, status, body, ctype):
            data = body.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            self._log_line()
            path = self.path.split("?", 1)[0]
            if path == "/reports":
                with lock:
                    body = json.dumps(reports)
                self._send(200, body, "application/json")
            elif ROOM_PATH.match(path):
                self._send(200, page, "text/html; charset=utf-8")
            else:
                self._send(404, "not found: " + html.escape(path), "text/plain")

        def do_POST(self):
            self._log_line()
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length)
            if self.path != "/report":
                self._send(404, "not found", "text/plain")
                return
            try:
                report = json.loads(raw)
            except ValueError:
                self._send(400, "bad json", "text/plain")
                return
            with lock:
                reports.append(report)
                if reports_path:
                    with open(reports_path, "a", encoding="utf-8") as f:
                        f.write(json.dumps(report) + "\n")
            self._send(204, "", "text/plain")

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--label", default=default_label(),
                        help="fingerprint label (default: from cmake/settings.cmake)")
    parser.add_argument("--log", help="file receiving every request line")
    parser.add_argument("--reports", help="file receiving room-page reports as JSON lines")
    args = parser.parse_args()
    if not args.label:
        parser.error("no --label given and none found in cmake/settings.cmake")

    log = open(args.log, "a", encoding="utf-8") if args.log else sys.stderr
    lock = threading.Lock()
    handler = make_handler(args.label, log, args.reports, [], lock)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    # The first stdout line tells a driving test where to connect.
    print("listening on http://127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
