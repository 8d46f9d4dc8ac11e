#!/usr/bin/env python3
"""murkhalls-rooms-setup without systemd (--no-systemd --config-dir): every
refused value gets its one-line message, exit 2 and nothing written; every
accepted form writes the settings, the secrets (0600, kept on a second run)
and each unit's rendered configuration as the unit will render it.

  rooms_setup_test.py --setup packaging/rooms/murkhalls-rooms-setup
"""

import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

SKIP = 77

# (arguments, a fragment of the one-line message)
REFUSED = [
    ([], "--host NAME is needed"),
    (["--host", "Rooms.Example.org"], "--host must be a lower-case DNS name"),
    (["--host", "localhost"], "--host must be a lower-case DNS name"),
    (["--host", "rooms..example.org"], "--host must be a lower-case DNS name"),
    (["--host", "-rooms.example.org"], "--host must be a lower-case DNS name"),
    (["--host", "10.0.0.1"], "--host must be a lower-case DNS name"),
    (["--host", "rooms.example.org;reboot"], "--host must be a lower-case DNS name"),
    (["--host", "a" * 64 + ".example.org"], "--host must be a lower-case DNS name"),
    (["--host", "rooms.example.org", "--public-address", "256.1.1.1"], "--public-address must be one IPv4"),
    (["--host", "rooms.example.org", "--public-address", "01.2.3.4"], "--public-address must be one IPv4"),
    (["--host", "rooms.example.org", "--rtp-ports", "40000-20000"], "--rtp-ports must read FIRST-LAST"),
    (["--host", "rooms.example.org", "--rtp-ports", "80-2000"], "--rtp-ports must read FIRST-LAST"),
    (["--host", "rooms.example.org", "--rtp-ports", "20000-70000"], "--rtp-ports must read FIRST-LAST"),
    (["--host", "rooms.example.org", "--tls-cert", "@CERT@"], "--tls-cert and --tls-key go together"),
    (["--host", "rooms.example.org", "--tls-cert", "@KEY@", "--tls-key", "@KEY@"],
     "--tls-cert must be a PEM certificate"),
    (["--host", "rooms.example.org", "--tls-cert", "@CERT@", "--tls-key", "@CERT@"],
     "--tls-key must be a PEM private key"),
    (["--host", "rooms.example.org", "--media-hosts", "10.0.0.2"], "--media-hosts must be ADDR:PORT"),
    (["--host", "rooms.example.org", "--media-hosts", "10.0.0.2:8188,10.0.0.2:8188"],
     "--media-hosts must be ADDR:PORT"),
    (["--host", "rooms.example.org", "--listen", "10.0.0.2:8188"], "--listen and --secrets-from are for"),
    (["--media-host", "--listen", "10.0.0.2:8188", "--secrets-from", "@SECRETS@"],
     "--media-host needs --public-address"),
    (["--media-host", "--listen", "10.0.0.2", "--public-address", "203.0.113.5", "--secrets-from", "@SECRETS@"],
     "--listen must be ADDRESS:PORT"),
    (["--media-host", "--listen", "10.0.0.2:8188", "--public-address", "203.0.113.5", "--secrets-from", "/nowhere"],
     "--secrets-from must name"),
    (["--media-host", "--host", "rooms.example.org", "--listen", "10.0.0.2:8188"], "--media-host takes no --host"),
    (["--host", "rooms.example.org", "--bogus"], "unknown option --bogus"),
    (["--host"], "--host needs a value"),
]

# The same, run without --no-systemd: the units read /etc/murkhalls-rooms, so
# another folder is for --no-systemd only.
REFUSED_WITH_SYSTEMD = [
    (["--host", "rooms.example.org"], "--config-dir goes with --no-systemd"),
]

# (arguments, role, what rooms.conf holds, units rendered, checks of the renderings)
ACCEPTED = [
    (["--host", "rooms.example.org"], "single",
     {"MURKHALLS_HOST": "rooms.example.org", "MURKHALLS_TURN": "yes", "MURKHALLS_RTP_PORTS": "20000-40000"},
     {"murkhalls-janus.service": ["janus/janus.jcfg", "janus/janus.transport.websockets.jcfg"],
      "murkhalls-gate.service": [], "murkhalls-front.service": ["Caddyfile"],
      "murkhalls-turn.service": ["turnserver.conf"]},
     [("murkhalls-front.service/Caddyfile", r"https://rooms\.example\.org"),
      ("murkhalls-front.service/Caddyfile", r"(?s)^(?!.*\btls /)"),
      ("murkhalls-janus.service/janus/janus.transport.websockets.jcfg", r'ws_unix = "/run/murkhalls-janus/janus\.sock"'),
      ("murkhalls-janus.service/janus/janus.jcfg", r'rtp_port_range = "20000-40000"'),
      ("murkhalls-turn.service/turnserver.conf", r"(?m)^static-auth-secret=@TURN_SECRET@$"),
      ("murkhalls-turn.service/turnserver.conf", r"(?m)^realm=rooms\.example\.org$"),
      ("murkhalls-turn.service/turnserver.conf", r"(?m)^denied-peer-ip=10\.0\.0\.0-10\.255\.255\.255$")]),
    (["--host", "rooms.example.org", "--no-turn", "--rtp-ports", "30000-30999",
      "--tls-cert", "@CERT@", "--tls-key", "@KEY@"], "single",
     {"MURKHALLS_TURN": "no", "MURKHALLS_RTP_PORTS": "30000-30999"},
     {"murkhalls-janus.service": ["janus/janus.jcfg"], "murkhalls-gate.service": [],
      "murkhalls-front.service": ["Caddyfile"]},
     [("murkhalls-front.service/Caddyfile", r"tls \S+/secrets/tls/cert\.pem \S+/secrets/tls/key\.pem"),
      ("murkhalls-janus.service/janus/janus.jcfg", r'rtp_port_range = "30000-30999"')]),
    (["--host", "rooms.example.org", "--media-hosts", "10.0.0.2:8188,10.0.0.3:8188"], "front",
     {"MURKHALLS_MEDIA_HOSTS": "10.0.0.2:8188,10.0.0.3:8188"},
     {"murkhalls-balancer.service": ["haproxy.cfg"], "murkhalls-gate.service": [],
      "murkhalls-front.service": ["Caddyfile"], "murkhalls-turn.service": ["turnserver.conf"]},
     [("murkhalls-balancer.service/haproxy.cfg", r"127\.0\.0\.1:8189"),
      ("murkhalls-balancer.service/haproxy.cfg", r"balance uri path-only"),
      ("murkhalls-balancer.service/haproxy.cfg", r"(?s)10\.0\.0\.2:8188.*10\.0\.0\.3:8188")]),
]

# Cases that need the Janus write script's --public-address and --api-secret-file.
NEEDS_JANUS_OPTIONS = [
    (["--host", "rooms.example.org", "--public-address", "203.0.113.5"], "single",
     {"MURKHALLS_PUBLIC_ADDRESS": "203.0.113.5"},
     {"murkhalls-janus.service": ["janus/janus.jcfg"], "murkhalls-gate.service": [],
      "murkhalls-front.service": ["Caddyfile"], "murkhalls-turn.service": ["turnserver.conf"]},
     [("murkhalls-janus.service/janus/janus.jcfg", r'nat_1_1_mapping = "203\.0\.113\.5"'),
      ("murkhalls-turn.service/turnserver.conf", r"(?m)^external-ip=203\.0\.113\.5/192\.0\.2\.10$")]),
    (["--media-host", "--listen", "10.0.0.2:8188", "--public-address", "203.0.113.5",
      "--secrets-from", "@SECRETS@"], "media",
     {"MURKHALLS_LISTEN": "10.0.0.2:8188", "MURKHALLS_TURN": "no"},
     {"murkhalls-janus.service": ["janus/janus.jcfg", "api-secret"]},
     [("murkhalls-janus.service/janus/janus.transport.websockets.jcfg", r'ws_ip = "10\.0\.0\.2"'),
      ("murkhalls-janus.service/janus/janus.jcfg", r'api_secret = "@API_SECRET@"')]),
]

CERT = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
KEY = "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n"


class Fixture:
    def __init__(self, root):
        self.root = root
        self.cert = os.path.join(root, "cert.pem")
        self.key = os.path.join(root, "key.pem")
        for path, text in ((self.cert, CERT), (self.key, KEY)):
            with open(path, "w") as f:
                f.write(text)
        self.secrets = os.path.join(root, "front-secrets")
        os.makedirs(self.secrets, mode=0o700)
        for name in ("admin-key", "api-secret", "turn-secret"):
            with open(os.path.join(self.secrets, name), "w") as f:
                f.write(name.replace("-", "") * 4 + "\n")
            os.chmod(os.path.join(self.secrets, name), 0o600)

    def fill(self, args):
        table = {"@CERT@": self.cert, "@KEY@": self.key, "@SECRETS@": self.secrets}
        return [table.get(a, a) for a in args]


def run_setup(setup, args, config_dir, systemd=False):
    cmd = [setup, *args, "--ice-address", "192.0.2.10", "--config-dir", config_dir]
    cmd += [] if systemd else ["--no-systemd"]
    if systemd and os.geteuid() == 0:
        # Should the refusal ever be lost, "run as root" still stops it
        # before it touches this host's units.
        cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *cmd]
    return subprocess.run(cmd, text=True, capture_output=True)


def read_settings(path):
    settings = {}
    with open(path) as f:
        for line in f:
            if not line.startswith("#") and "=" in line:
                name, value = line.rstrip("\n").split("=", 1)
                settings[name] = value
    return settings


def check_refused(setup, fixture, failures):
    cases = [(args, message, False) for args, message in REFUSED]
    cases += [(args, message, True) for args, message in REFUSED_WITH_SYSTEMD]
    for number, (args, message, systemd) in enumerate(cases):
        config_dir = os.path.join(fixture.root, f"refused-{number}")
        r = run_setup(setup, fixture.fill(args), config_dir, systemd)
        lines = r.stderr.strip().splitlines()
        ok = (r.returncode == 2 and len(lines) == 1 and message in lines[0]
              and lines[0].startswith("murkhalls-rooms-setup: ") and not os.path.exists(config_dir))
        print(("ok   " if ok else "FAIL ") + f"{args}: {r.returncode} {r.stderr.strip()!r}")
        if not ok:
            failures.append(f"{args} should be refused with {message!r}, and nothing written")


def secret_text(config_dir, name):
    with open(os.path.join(config_dir, "secrets", name)) as f:
        return f.read().strip()


def check_accepted(setup, fixture, cases, failures):
    for args, role, settings, units, patterns in cases:
        config_dir = os.path.join(tempfile.mkdtemp(prefix="accepted-", dir=fixture.root), "etc")
        label = " ".join(args)
        r = run_setup(setup, fixture.fill(args), config_dir)
        problems = []
        if r.returncode != 0:
            failures.append(f"{label}: exit {r.returncode}: {r.stderr.strip()}")
            print("FAIL", failures[-1])
            continue
        written = read_settings(os.path.join(config_dir, "rooms.conf"))
        expected = dict(settings, MURKHALLS_ROLE=role, MURKHALLS_ICE_ADDRESS="192.0.2.10")
        problems += [f"rooms.conf {k}={written.get(k)!r}, not {v!r}" for k, v in expected.items() if written.get(k) != v]
        secrets = os.path.join(config_dir, "secrets")
        for folder, names, files in os.walk(secrets):
            for path in [folder] + [os.path.join(folder, f) for f in files]:
                mode = stat.S_IMODE(os.stat(path).st_mode)
                if mode != (0o700 if os.path.isdir(path) else 0o600):
                    problems.append(f"{path} has mode {oct(mode)}")
        rendered = os.path.join(config_dir, "rendered")
        found = set(os.listdir(rendered))
        if found != set(units):
            problems.append(f"rendered units {sorted(found)}, not {sorted(units)}")
        for unit, files in units.items():
            problems += [f"{unit} did not render {f}" for f in files
                         if not os.path.isfile(os.path.join(rendered, unit, f))]
        values = {f"@{n.upper().replace('-', '_')}@": re.escape(secret_text(config_dir, n))
                  for n in os.listdir(secrets) if n != "tls"}
        for file, pattern in patterns:
            for token, value in values.items():
                pattern = pattern.replace(token, value)
            path = os.path.join(rendered, file)
            text = open(path).read() if os.path.isfile(path) else ""
            if not re.search(pattern, text):
                problems.append(f"{file} does not match {pattern!r}")
        names = ("admin-key", "api-secret") if role == "media" else ("admin-key", "api-secret", "turn-secret")
        present = sorted(os.listdir(os.path.join(config_dir, "secrets")))
        if present != sorted(names + ("tls",)):
            problems.append(f"secrets folder holds {present}, not {sorted(names)}")
        before = {n: secret_text(config_dir, n) for n in names}
        again = run_setup(setup, fixture.fill(args), config_dir)
        after = {n: secret_text(config_dir, n) for n in before}
        if again.returncode != 0 or before != after:
            problems.append(f"a second run changed the secrets or failed: {again.stderr.strip()}")
        with open(os.path.join(fixture.secrets, "api-secret")) as f:
            front_api_secret = f.read().strip()
        if role == "media" and before["api-secret"] != front_api_secret:
            problems.append("the media host does not use the front host's API secret")
        print(("ok   " if not problems else "FAIL ") + label)
        failures += [f"{label}: {p}" for p in problems]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--setup", required=True)
    args = ap.parse_args()
    failures = []
    root = tempfile.mkdtemp(prefix="murkhalls-rooms-setup-")
    try:
        fixture = Fixture(root)
        check_refused(args.setup, fixture, failures)
        check_accepted(args.setup, fixture, ACCEPTED, failures)
        janus_script = os.path.join(os.path.dirname(args.setup), "../../service/janus/write-config.sh")
        if "--public-address" in open(janus_script).read():
            check_accepted(args.setup, fixture, NEEDS_JANUS_OPTIONS, failures)
        else:
            print("note: service/janus/write-config.sh has no --public-address yet; its cases are not run")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
