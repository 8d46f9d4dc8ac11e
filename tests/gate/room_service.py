"""Debian's Janus with the service's own configuration, and the gate before it, on loopback.

Both run from one private runtime folder (0700) with a fresh 0600 admin key,
are bounded in time, end with the test, and leave nothing behind. The page
the gate serves is a fixture written here, so its bytes are known.
"""
import asyncio
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "webrtc"))
from lifetime import bounded, end_with_parent  # noqa: E402

WRITE_CONFIG = os.path.join(ROOT, "service", "janus", "write-config.sh")
LABEL = "QUORVANE-MURKHALLS-KEY-FPRINT-1:"
PAGE_FILES = {
    "index.html": b"<!doctype html><title>room</title><script src=\"assets/room.js\"></script>\n",
    "room.js": b"export const room = 1;\n",
    "room.css": b"body { margin: 0 }\n",
    ".hidden": b"not served\n",
    "sub/room.js": b"not served either\n",
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]



class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)
    print("ok:", message, flush=True)

class RoomService:
    def __init__(self, gate, lifetime_s=120, linger_s=1, ice_address="127.0.0.1", gate_extra=(),
                 page_dir=None, gate_janus=None, janus_tcp=None, api_secret=False, janus_args=(),
                 secrets_of=None):
        """janus_tcp: (IPv4 address, port) for Janus to listen on instead of its Unix socket;
        api_secret: Janus and the gate get a fresh API secret; janus_args go to write-config.sh;
        secrets_of: another RoomService whose admin key (and API secret) this Janus shares,
        as the Janus hosts of one service do."""
        self.gate = gate
        self.gate_janus = gate_janus
        self.janus_tcp = janus_tcp
        self.janus_args = tuple(janus_args)
        self.gate_extra = tuple(gate_extra)
        self.ice_address = ice_address
        self.lifetime_s = lifetime_s
        self.linger_s = linger_s
        self.runtime = tempfile.mkdtemp(prefix="murkhalls-gate-test.")
        os.chmod(self.runtime, 0o700)
        # A given page folder (the real page) is served as it is; else the fixture.
        self.page_dir = page_dir or os.path.join(self.runtime, "page")
        for name, data in () if page_dir else PAGE_FILES.items():
            path = os.path.join(self.page_dir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        self.key_file, self.admin_key = (
            (secrets_of.key_file, secrets_of.admin_key) if secrets_of
            else self.write_secret("admin-key"))
        self.api_secret = None
        if api_secret:
            self.api_secret_file, self.api_secret = (
                (secrets_of.api_secret_file, secrets_of.api_secret) if secrets_of
                else self.write_secret("api-secret"))
            self.janus_args += ("--api-secret-file", self.api_secret_file)
            self.gate_extra += ("--api-secret-file", self.api_secret_file)
        self.janus_dir = os.path.join(self.runtime, "janus")
        os.mkdir(self.janus_dir, 0o700)
        self.socket = os.path.join(self.runtime, "janus.sock")
        self.port = free_port()
        self.origin = f"http://127.0.0.1:{self.port}"
        self.janus = self.gate_proc = None
        self.janus_log_path = os.path.join(self.runtime, "janus.log")
        self.gate_log_path = os.path.join(self.runtime, "gate.log")

    def write_secret(self, name):
        """A fresh secret in a 0600 file of the runtime folder: (path, secret)."""
        path = os.path.join(self.runtime, name)
        value = secrets.token_urlsafe(32)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, value.encode())
        os.close(fd)
        return path, value

    def janus_listen(self):
        if self.janus_tcp:
            return "tcp:%s:%d" % self.janus_tcp
        return "unix:" + self.socket

    def janus_connect(self):
        """A websockets connection straight to Janus (to be awaited)."""
        import websockets  # only the tests that talk to Janus need it
        options = dict(subprotocols=["janus-protocol"], max_size=None, open_timeout=10)
        if self.janus_tcp:
            return websockets.connect("ws://%s:%d/" % self.janus_tcp, **options)
        return websockets.unix_connect(self.socket, "ws://localhost/", **options)

    def janus_listening(self):
        if not self.janus_tcp:
            return os.path.exists(self.socket)
        try:
            socket.create_connection(self.janus_tcp, timeout=1).close()
            return True
        except OSError:
            return False

    def start(self, with_gate=True):
        subprocess.run([WRITE_CONFIG, self.janus_dir, self.ice_address, self.key_file,
                        self.janus_listen(), *self.janus_args], check=True)
        self.start_janus()
        if with_gate:
            self.start_gate()
        return self

    def start_janus(self):
        with open(self.janus_log_path, "a") as log:
            self.janus = subprocess.Popen(
                bounded(["janus", "-F", self.janus_dir, "-C",
                         os.path.join(self.janus_dir, "janus.jcfg"), "--disable-colors"],
                        self.lifetime_s),
                stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                preexec_fn=end_with_parent)
        wait_for(self.janus_listening, 15, "Janus's socket")

    def start_gate(self):
        with open(self.gate_log_path, "a") as log:
            self.gate_proc = subprocess.Popen(
                bounded([self.gate, "--listen", f"127.0.0.1:{self.port}", "--page-dir",
                         self.page_dir, "--janus", self.gate_janus or "ws+unix:" + self.socket,
                         "--admin-key-file", self.key_file, "--fingerprint-label", LABEL,
                         "--origin", self.origin, "--room-linger-seconds", str(self.linger_s),
                         *self.gate_extra], self.lifetime_s),
                stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                preexec_fn=end_with_parent)
        self.wait_gate_connected()

    def wait_gate_connected(self):
        wait_for(lambda: self.gate_log().count("connected to Janus") >=
                 getattr(self, "_connects", 0) + 1, 15, "the gate's link to Janus")
        self._connects = self.gate_log().count("connected to Janus")

    def gate_log(self):
        with open(self.gate_log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def janus_log(self):
        with open(self.janus_log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    @staticmethod
    def end(proc):
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def kill_janus(self):
        """SIGKILL to Janus itself (its process group: `timeout` and Janus)."""
        os.killpg(self.janus.pid, signal.SIGKILL)
        self.janus.wait()

    def stop(self):
        self.end(self.gate_proc)
        self.end(self.janus)
        shutil.rmtree(self.runtime, ignore_errors=True)


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class JanusClient:
    """A plain Janus API client over one WebSocket (the gate's, or Janus's own)."""

    def __init__(self, ws, apisecret=None):
        """apisecret: added to every request (for a Janus reached without the gate)."""
        self.ws = ws
        self.apisecret = apisecret
        self.answers = {}
        self.events = []
        self.session = None
        self.counter = 0
        self.reader = asyncio.get_running_loop().create_task(self._read())
        self.closed = asyncio.get_running_loop().create_future()

    async def _read(self):
        try:
            async for text in self.ws:
                message = json.loads(text)
                tx = message.get("transaction")
                entry = self.answers.get(tx)
                skip_ack = entry and entry["wait_event"] and message.get("janus") == "ack"
                if entry and not entry["future"].done() and not skip_ack:
                    entry["future"].set_result(message)
                else:
                    self.events.append(message)
        except Exception:  # the close is read below
            pass
        finally:
            if not self.closed.done():
                self.closed.set_result((self.ws.close_code, self.ws.close_reason))

    async def call(self, message, wait_event=False, timeout=10):
        """Sends message (a transaction is added) and returns Janus's or the gate's answer;
        with wait_event, the plugin's event rather than the ack."""
        self.counter += 1
        tx = message.setdefault("transaction", f"t{self.counter}")
        if self.apisecret:
            message["apisecret"] = self.apisecret
        future = asyncio.get_running_loop().create_future()
        self.answers[tx] = {"future": future, "wait_event": wait_event}
        await self.ws.send(json.dumps(message))
        return await asyncio.wait_for(future, timeout)

    async def create_session(self):
        answer = await self.call({"janus": "create"})
        assert answer["janus"] == "success", answer
        self.session = answer["data"]["id"]
        return self.session

    async def attach(self, plugin):
        answer = await self.call({"janus": "attach", "session_id": self.session,
                                  "plugin": plugin})
        assert answer["janus"] == "success", answer
        return answer["data"]["id"]

    async def message(self, handle, body, jsep=None, wait_event=True):
        request = {"janus": "message", "session_id": self.session, "handle_id": handle,
                   "body": body}
        if jsep is not None:
            request["jsep"] = jsep
        return await self.call(request, wait_event=wait_event)

    async def keepalive(self):
        return await self.call({"janus": "keepalive", "session_id": self.session})
