"""The room service spread over hosts of a TestNetwork: on "front" Caddy (a
certificate of the test's own CA), the gate and HAProxy, all configured by the
service's own write scripts; on every "janus-*" host Debian's Janus listening
on its address with an API secret.

Everything runs bounded in time, ends with the test, and writes only into
one private runtime folder, removed by `stop()`.
"""
import asyncio
import contextlib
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

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "webrtc"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from launcher_ui import process_tree  # noqa: E402
from lifetime import bounded, end_with_parent  # noqa: E402
from network import inside  # noqa: E402

WRITE_JANUS = os.path.join(ROOT, "service", "janus", "write-config.sh")
WRITE_FRONT = os.path.join(ROOT, "service", "hosting", "write-front-config.sh")
PAGE_DIR = os.path.join(ROOT, "service", "page")
LABEL = "QUORVANE-MURKHALLS-KEY-FPRINT-1:"
JANUS_PORT = 8188
FRONT_PORTS = (443, 8480, 8189)  # Caddy, the gate, HAProxy


def write_secret(path, value):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, value.encode())
    os.close(fd)


def make_certificates(folder, name):
    """A CA of the test's own and a certificate for name under it."""
    os.mkdir(folder, 0o700)

    def run(*argv):
        subprocess.run(argv, cwd=folder, check=True, capture_output=True, timeout=60)
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
        "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Murkhalls hosting test CA",
        "-addext", "basicConstraints=critical,CA:true", "-addext", "keyUsage=critical,keyCertSign")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + name)
    with open(os.path.join(folder, "ext"), "w", encoding="ascii") as f:
        f.write(f"subjectAltName=DNS:{name}\nbasicConstraints=CA:false\n"
                "extendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext")
    return {k: os.path.join(folder, v) for k, v in
            (("ca", "ca.pem"), ("cert", "server.pem"), ("key", "server.key"))}


def accepts(namespace, address, port):
    with inside(namespace):
        sock = socket.socket()
    try:
        sock.settimeout(1)
        sock.connect((address, port))
        return True
    except OSError:
        return False
    finally:
        sock.close()


def wait_for(what, condition, timeout, process=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        if process is not None and process.poll() is not None:
            raise AssertionError(f"{what}: the process ended ({process.returncode})")
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class RoomHosts:
    def __init__(self, network, gate, domain, lifetime_s):
        self.net = network
        self.gate = gate
        self.domain = domain
        self.origin = "https://" + domain
        self.lifetime_s = lifetime_s
        self.runtime = tempfile.mkdtemp(prefix="murkhalls-hosting-test.")
        os.chmod(self.runtime, 0o700)
        self.janus_hosts = sorted(h for h in network.hosts if h.startswith("janus-"))
        self.procs = {}  # name -> Popen
        self.logs = {}  # name -> path

    def path(self, *parts):
        return os.path.join(self.runtime, *parts)

    def start(self):
        self.started = time.monotonic()
        self.admin_key = secrets.token_urlsafe(32)
        self.api_secret = secrets.token_urlsafe(32)
        write_secret(self.path("admin-key"), self.admin_key)
        write_secret(self.path("api-secret"), self.api_secret)
        self.tls = make_certificates(self.path("tls"), self.domain)
        for host in self.janus_hosts:
            self.configure_janus(host)
            self.start_janus(host)
        self.start_front()
        return self

    def _spawn(self, name, host, argv, env=None):
        self.logs[name] = self.path(name + ".log")
        with open(self.logs[name], "a") as log:
            self.procs[name] = subprocess.Popen(
                self.net.command(host, bounded(argv, self.lifetime_s)), stdout=log,
                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
                start_new_session=True, preexec_fn=end_with_parent)
        return self.procs[name]

    def configure_janus(self, host):
        address = self.net.hosts[host]
        os.mkdir(self.path(host), 0o700)
        subprocess.run([WRITE_JANUS, self.path(host), address, self.path("admin-key"),
                        f"tcp:{address}:{JANUS_PORT}", "20000-20199", "--public-address", address,
                        "--api-secret-file", self.path("api-secret")],
                       check=True, timeout=30)

    def start_janus(self, host):
        address = self.net.hosts[host]
        folder = self.path(host)
        proc = self._spawn(host, host, ["janus", "-F", folder, "-C",
                                        os.path.join(folder, "janus.jcfg"), "--disable-colors"])
        wait_for(f"Janus on {host}", lambda: accepts(self.net.namespace(host), address,
                                                     JANUS_PORT), 20, proc)

    def start_front(self):
        folder = self.path("front")
        os.mkdir(folder, 0o700)
        janus = [a for h in self.janus_hosts
                 for a in ("--janus", f"{self.net.hosts[h]}:{JANUS_PORT}")]
        self.haproxy_socket = self.path("haproxy.sock")
        subprocess.run([WRITE_FRONT, folder, self.domain, "--tls-cert", self.tls["cert"],
                        "--tls-key", self.tls["key"], *janus,
                        "--haproxy-admin-socket", self.haproxy_socket], check=True, timeout=30)
        haproxy = self._spawn("haproxy", "front", ["haproxy", "-f",
                                                   os.path.join(folder, "haproxy.cfg"), "-db"])
        ns = self.net.namespace("front")
        # The gate's first link to Janus goes through it.
        wait_for("HAProxy", lambda: accepts(ns, "127.0.0.1", 8189), 20, haproxy)
        self._spawn("gate", "front", [
            self.gate, "--listen", "127.0.0.1:8480", "--page-dir", PAGE_DIR,
            "--janus", "ws://127.0.0.1:8189", "--admin-key-file", self.path("admin-key"),
            "--api-secret-file", self.path("api-secret"), "--fingerprint-label", LABEL,
            "--origin", self.origin, "--behind-tls-front", "--room-linger-seconds", "1"])
        # Caddy keeps its state under HOME and XDG folders: ours, in the runtime folder.
        home = self.path("caddy-home")
        os.mkdir(home, 0o700)
        env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_DATA_HOME": home + "/data",
               "XDG_CONFIG_HOME": home + "/config"}
        self._spawn("caddy", "front", ["caddy", "run", "--adapter", "caddyfile", "--config",
                                       os.path.join(folder, "Caddyfile")], env)
        for port in FRONT_PORTS:
            wait_for(f"port {port} on the front", lambda p=port: accepts(ns, "127.0.0.1", p), 20)

    def balancer_states(self):
        """{Janus host: HAProxy's status of it (UP, DOWN...)}, from its runtime API."""
        with socket.socket(socket.AF_UNIX) as sock:
            sock.settimeout(5)
            sock.connect(self.haproxy_socket)
            sock.sendall(b"show stat\n")
            text = b""
            while chunk := sock.recv(65536):
                text += chunk
        rows = [line.split(",") for line in text.decode().splitlines() if line.startswith("janus,")]
        # write-front-config.sh names the servers janus-1, janus-2... in --janus order.
        names = {f"janus-{i + 1}": h for i, h in enumerate(self.janus_hosts)}
        return {names[row[1]]: row[17].split(" ")[0] for row in rows if row[1] in names}

    def cpu_seconds(self):
        """{server still running: CPU time it has used (user + system, s)}."""
        ticks = os.sysconf("SC_CLK_TCK")
        used = {}
        for name, proc in self.procs.items():
            if proc.poll() is not None:
                continue
            total = 0
            for pid in process_tree(proc.pid):
                try:
                    with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    total += int(fields[11]) + int(fields[12])
                except (OSError, IndexError, ValueError):
                    continue
            used[name] = round(total / ticks, 2)
        return used

    def kill_janus(self, host):
        """SIGKILL to that host's Janus (its process group: timeout and Janus)."""
        proc = self.procs[host]
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()

    def log(self, name):
        with open(self.logs[name], encoding="utf-8", errors="replace") as f:
            return f.read()

    def all_logs(self):
        return {name: self.log(name) for name in self.logs}

    def stop_one(self, name):
        proc = self.procs.get(name)
        if proc and proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()

    def stop(self):
        # The gate first, so it tells the pages it goes rather than that Janus went.
        for name in ["caddy", "gate", "haproxy", *self.janus_hosts]:
            self.stop_one(name)

    def remove(self):
        shutil.rmtree(self.runtime, ignore_errors=True)

    @contextlib.asynccontextmanager
    async def janus_link(self, host, namespace, api_secret):
        """A plain Janus API client to host's Janus, from namespace."""
        address = self.net.hosts[host]
        with inside(namespace):
            sock = socket.socket()
        try:
            sock.settimeout(5)
            sock.connect((address, JANUS_PORT))
            sock.setblocking(False)
        except OSError:
            sock.close()
            raise
        async with websockets.connect(f"ws://{address}:{JANUS_PORT}/", sock=sock,
                                      subprotocols=["janus-protocol"], open_timeout=10) as ws:
            yield DirectJanus(ws, api_secret)

    async def janus_rooms(self, host, room_ids):
        """{room id: number of participants, or None where the room does not exist},
        asked of host's Janus directly (as its operator would, from the front)."""
        async with self.janus_link(host, self.net.namespace("front"), self.api_secret) as janus:
            session = (await janus.call({"janus": "create"}))["data"]["id"]
            handle = (await janus.call({"janus": "attach", "session_id": session,
                                        "plugin": "janus.plugin.videoroom"}))["data"]["id"]
            found = {}
            for room in room_ids:
                data = await janus.request(session, handle, {"request": "exists", "room": room})
                if not data.get("exists"):
                    found[room] = None
                    continue
                data = await janus.request(session, handle, {"request": "listparticipants",
                                                             "room": room})
                found[room] = len(data.get("participants", []))
            await janus.call({"janus": "destroy", "session_id": session})
            return found


class DirectJanus:
    """Janus API requests, answered in order, each with the API secret."""

    def __init__(self, ws, api_secret):
        self.ws = ws
        self.api_secret = api_secret
        self.counter = 0

    async def call(self, message, refused_ok=False):
        """Janus's answer; an error raises unless refused_ok."""
        self.counter += 1
        message = dict(message, transaction=f"t{self.counter}")
        if self.api_secret is not None:
            message["apisecret"] = self.api_secret
        await self.ws.send(json.dumps(message))
        while True:
            answer = json.loads(await asyncio.wait_for(self.ws.recv(), 10))
            if answer.get("transaction") == message["transaction"] and answer["janus"] != "ack":
                break
        if answer["janus"] == "error" and not refused_ok:
            raise AssertionError(f"Janus refused {message['janus']}: {answer['error']}")
        return answer

    async def request(self, session, handle, body):
        answer = await self.call({"janus": "message", "session_id": session,
                                  "handle_id": handle, "body": body})
        return answer.get("plugindata", {}).get("data", {})


@contextlib.contextmanager
def capture_bridge(network, path):
    """tcpdump on the bridge, every frame, into path; yields when it listens."""
    log = path + ".log"
    with open(log, "w") as out:
        proc = subprocess.Popen(
            ["ip", "netns", "exec", network.bridge, *bounded(
                ["tcpdump", "-i", "br0", "-nn", "-U", "-s", "0", "-w", path], 300)],
            stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
            preexec_fn=end_with_parent)
    wait_for("tcpdump to listen", lambda: "listening on" in open(log).read(), 15, proc)
    try:
        yield
    finally:
        os.killpg(proc.pid, signal.SIGINT)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
