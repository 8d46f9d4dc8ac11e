#!/usr/bin/env python3
"""The gate's TURN credentials against the real coturn, configured by service/turn/write-config.sh.

usage: turn_service_test.py GATE

coturn listens on loopback; the gate (no Janus needed) hands out credentials
in config.json. An allocation with them is granted; expired, forged and
wrongly signed ones are refused; relays to denied ranges are refused and to
the allowed peer permitted. Neither log holds the secret, a credential or
the client's address.
"""
import base64
import hashlib
import hmac
import ipaddress
import json
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from room_service import (LABEL, ROOT, Failure, RoomService, bounded, check, end_with_parent,  # noqa: E402
                          free_port, wait_for)
from turn_client import TurnClient  # noqa: E402

WRITE_CONFIG = os.path.join(ROOT, "service", "turn", "write-config.sh")
SERVER = "127.0.0.4"
CLIENT = "127.0.0.3"  # no log may name it
ALLOWED_PEER = "127.0.0.5"  # stands for a Janus host's public address
TTL_S = 600
# Special-purpose ranges (IANA's IPv4 and IPv6 registries) no relay may reach.
SPECIAL_RANGES = [
    "0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16",
    "172.16.0.0/12", "192.0.0.0/24", "192.0.2.0/24", "192.88.99.0/24", "192.168.0.0/16",
    "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/4", "240.0.0.0/4",
    "::1/128", "::ffff:0:0/96", "64:ff9b::/96", "64:ff9b:1::/48", "100::/64", "2001::/23",
    "2001:db8::/32", "2002::/16", "fc00::/7", "fe80::/10", "ff00::/8",
]


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((SERVER, 0))
        return s.getsockname()[1]


def credential(secret, username):
    return base64.b64encode(hmac.new(secret.encode(), username.encode(),
                                     hashlib.sha1).digest()).decode()


class Services:
    def __init__(self, gate):
        self.runtime = tempfile.mkdtemp(prefix="murkhalls-turn-test.")
        os.chmod(self.runtime, 0o700)
        self.secret = secrets.token_urlsafe(32)
        self.secret_file = self.private_file("turn-secret", self.secret)
        self.admin_key_file = self.private_file("admin-key", secrets.token_urlsafe(32))
        self.turn_port = free_udp_port()
        self.gate_port = free_port()
        self.gate_binary = gate
        self.page = os.path.join(self.runtime, "page")
        os.mkdir(self.page)
        with open(os.path.join(self.page, "index.html"), "w") as f:
            f.write("<!doctype html><title>room</title>\n")
        self.turn = self.gate = None
        self.turn_log = os.path.join(self.runtime, "turn.log")
        self.gate_log = os.path.join(self.runtime, "gate.log")

    def private_file(self, name, text):
        path = os.path.join(self.runtime, name)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, text.encode())
        os.close(fd)
        return path

    def write_turn_config(self):
        self.conf_dir = os.path.join(self.runtime, "turn")
        os.mkdir(self.conf_dir, 0o700)
        relay = 40000 + secrets.randbelow(20000)
        subprocess.run([WRITE_CONFIG, self.conf_dir, "turn.murkhalls.test", self.secret_file,
                        SERVER, f"{relay}-{relay + 50}", "--port", str(self.turn_port),
                        "--allow-peer", ALLOWED_PEER], check=True, timeout=20)
        conf = os.path.join(self.conf_dir, "turnserver.conf")
        # Only here: every address this test may use is a loopback one.
        with open(conf, "a") as f:
            f.write("allow-loopback-peers\n")
        return conf

    def start(self):
        conf = self.write_turn_config()
        with open(self.turn_log, "w") as log:
            self.turn = subprocess.Popen(bounded(["turnserver", "-c", conf], 60), stdout=log,
                                         stderr=subprocess.STDOUT, start_new_session=True,
                                         preexec_fn=end_with_parent, cwd=self.conf_dir)
        probe = TurnClient((SERVER, self.turn_port), CLIENT)
        try:
            wait_for(probe.binding, 15, "coturn to answer")
        finally:
            probe.close()
        with open(self.gate_log, "w") as log:
            self.gate = subprocess.Popen(bounded([
                self.gate_binary, "--listen", f"127.0.0.1:{self.gate_port}", "--page-dir", self.page,
                "--janus", "ws+unix:" + os.path.join(self.runtime, "no-janus.sock"),
                "--admin-key-file", self.admin_key_file, "--fingerprint-label", LABEL,
                "--origin", f"http://127.0.0.1:{self.gate_port}",
                "--turn-secret-file", self.secret_file,
                "--turn-uri", f"turn:{SERVER}:{self.turn_port}?transport=udp",
                "--turn-uri", f"turn:{SERVER}:{self.turn_port}?transport=tcp",
                "--turn-ttl-seconds", str(TTL_S)], 60), stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True, preexec_fn=end_with_parent)
        wait_for(lambda: "serving the room page" in read(self.gate_log), 15, "the gate")

    def config(self):
        url = f"http://127.0.0.1:{self.gate_port}/murkhalls/config.json"
        with urllib.request.urlopen(url, timeout=10) as response:
            return json.loads(response.read()), response.headers.get("Cache-Control")

    def stop(self):
        for proc in (self.gate, self.turn):
            RoomService.end(proc)
        shutil.rmtree(self.runtime, ignore_errors=True)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def check_refusals(services):
    """write-config.sh refuses what coturn must not be given, and writes nothing then."""
    loose = services.private_file("loose-secret", secrets.token_urlsafe(32))
    os.chmod(loose, 0o644)
    good = ["turn.murkhalls.test", services.secret_file, SERVER, "40000-40100"]
    cases = [
        ("upper-case realm", ["Turn.Example"] + good[1:], "realm"),
        ("realm with a space", ["turn example"] + good[1:], "realm"),
        ("secret readable by others", [good[0], loose] + good[2:], "mode 0600"),
        ("host name to listen on", good[:2] + ["localhost", good[3]], "LISTEN_ADDRESSES"),
        ("empty address in the list", good[:2] + [SERVER + ",", good[3]], "LISTEN_ADDRESSES"),
        ("relay range backwards", good[:3] + ["40100-40000"], "relay ports"),
        ("relay port too big", good[:3] + ["40000-70000"], "relay ports"),
        ("peer by name", good + ["--allow-peer", "janus.example"], "--allow-peer"),
        ("external name", good + ["--external-ip", "rooms.example"], "external IP"),
        ("certificate missing", good + ["--tls-cert", "/nonexistent", "--tls-key", "/x"],
         "--tls-cert"),
        ("unknown option", good + ["--verbose", "1"], "usage"),
    ]
    for name, args, reason in cases:
        folder = tempfile.mkdtemp(dir=services.runtime)
        done = subprocess.run([WRITE_CONFIG, folder, *args], capture_output=True, text=True,
                              timeout=20)
        check(done.returncode != 0 and reason in done.stderr and not os.listdir(folder),
              f"{name}: refused ({done.stderr.strip()[:70]!r})")


def check_config(services):
    before = int(time.time())
    config, cache = services.config()
    after = int(time.time())
    servers = config["iceServers"]
    check(len(servers) == 1 and servers[0]["urls"] == [
        f"turn:{SERVER}:{services.turn_port}?transport=udp",
        f"turn:{SERVER}:{services.turn_port}?transport=tcp"], "config.json names the TURN URIs")
    expiry, _, name = servers[0]["username"].partition(":")
    check(name == "murkhalls" and before + TTL_S <= int(expiry) <= after + TTL_S,
          "the username is the expiry, now + the TTL, and :murkhalls")
    check(cache == "no-store", "config.json is never cached")
    return servers[0]


def check_allocations(services, server):
    secret = services.secret
    past = f"{int(time.time()) - 60}:murkhalls"
    later = f"{int(time.time()) + 2 * TTL_S}:murkhalls"
    other_secret = secrets.token_urlsafe(32)
    # (case, username, password, the code coturn answers: 0 for granted)
    cases = [
        ("the gate's credential", server["username"], server["credential"], 0),
        ("an expired one", past, credential(secret, past), 401),
        ("a forged expiry", later, server["credential"], 401),
        ("a wrong secret", later, credential(other_secret, later), 401),
        ("another scheme's name", "murkhalls", credential(secret, "murkhalls"), 401),
    ]
    granted = None
    for name, username, password, expected in cases:
        client = TurnClient((SERVER, services.turn_port), CLIENT)
        code = client.allocate(username, password)
        check(code == expected, f"{name}: coturn answers {code or 'granted'}")
        if code == 0 and granted is None:
            granted = client
        else:
            client.close()
    return granted


def check_permissions(client):
    """Permissions only: no packet is ever sent to a peer. A public address stays reachable
    (a wrong denied range can shut out every IPv4 peer)."""
    for peer, expected in ((ALLOWED_PEER, 0), ("127.0.0.6", 403), ("127.0.0.1", 403),
                           ("1.2.3.4", 0)):
        code = client.permit(peer)
        check(code == expected, f"a relay to {peer}: {code or 'permitted'}")


def denied_ranges(conf, conf_dir):
    """The ranges coturn itself reads from conf as denied, from a second, talkative run."""
    with open(conf) as f:
        text = f.read().replace("log-file=/dev/null", "log-file=stdout")
    talkative = os.path.join(conf_dir, "talkative.conf")
    with open(talkative, "w") as f:
        f.write(text.replace("no-stdout-log\n", "") + "listening-port=%d\n" % free_udp_port())
    proc = subprocess.Popen(bounded(["turnserver", "-c", talkative], 30), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, start_new_session=True,
                            preexec_fn=end_with_parent, cwd=conf_dir)
    lines = []
    try:
        for line in proc.stdout:  # up to coturn's banner, printed once the lists are read
            lines.append(line)
            if "STUN/TURN Server" in line:
                break
    finally:
        proc.terminate()
        proc.wait(10)
    ranges = []
    for line in lines:
        if "Black listing:" in line:
            first, _, last = line.split("Black listing:")[1].strip().partition("-")
            ranges.append((ipaddress.ip_address(first), ipaddress.ip_address(last or first)))
    return ranges, [line for line in lines if "ERROR" in line]


def check_denied_ranges(services):
    conf = os.path.join(services.conf_dir, "turnserver.conf")
    ranges, errors = denied_ranges(conf, services.conf_dir)
    check(not errors, f"coturn reads the configuration without an error ({errors})")
    for network in map(ipaddress.ip_network, SPECIAL_RANGES):
        covered = any(first.version == network.version and first <= network[0] and
                      network[-1] <= last for first, last in ranges)
        check(covered, f"coturn denies relays into {network}")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not shutil.which("turnserver"):
        print("skip: Debian's coturn is missing")
        return 77
    services = Services(sys.argv[1])
    client = None
    try:
        check_refusals(services)
        services.start()
        server = check_config(services)
        client = check_allocations(services, server)
        check_permissions(client)
        check_denied_ranges(services)
        services.gate.terminate()
        services.gate.wait(10)
        secrets_seen = [services.secret, server["credential"], server["username"]]
        for name, text in (("the gate", read(services.gate_log)),
                           ("coturn", read(services.turn_log))):
            leaked = [s for s in secrets_seen + [CLIENT] if s in text]
            check(not leaked, f"{name}'s log holds no secret, credential or client address")
    except (Failure, AssertionError, OSError, KeyError, ValueError) as failure:
        print("FAIL:", repr(failure))
        print("--- gate log\n" + read(services.gate_log)[-2000:])
        return 1
    finally:
        if client:
            client.close()
        services.stop()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
