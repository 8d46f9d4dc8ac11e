#!/usr/bin/env python3
"""The room service's package on a real systemd: a throw-away machine booted
from this host's root (nspawn_machine.py) installs murkhalls-rooms with
apt-get, runs murkhalls-rooms-setup with a test CA's certificate, and uses
the service through Caddy after the start, after restarting each unit and
after a second setup run; then stops it, purges the package and checks from
the overlay that nothing of it is left. Prints each unit's systemd-analyze
security exposure. Needs root and systemd-nspawn; skips (77) otherwise.

  rooms_nspawn.py --out-dir O --name murkhalls-rooms --version V
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nspawn_machine import Machine, in_private_mounts, private_scratch  # noqa: E402

SKIP = 77
HOST = "rooms.murkhalls.test"
# A bridge with no ports: an interface that is not loopback, for Janus's ICE
# and coturn, inside the machine's own network.
ICE_ADDRESS = "192.0.2.10"
WORK = "/root/murkhalls-rooms-test"
SINGLE_HOST_UNITS = ["murkhalls-janus.service", "murkhalls-gate.service", "murkhalls-front.service",
                     "murkhalls-turn.service"]
STOCK_UNITS = ["janus.service", "caddy.service", "coturn.service", "haproxy.service"]
SECRETS = ["admin-key", "api-secret", "turn-secret"]
# Paths the machine's own systemd, apt and dpkg change on any install; what
# is left of the package is looked for by name everywhere else too.
SYSTEM_NOISE = ("/var/log/", "/var/cache/", "/var/lib/apt/", "/var/lib/dpkg/", "/var/lib/systemd/",
                "/etc/ld.so.cache", "/var/lib/private", "/etc/systemd/system/multi-user.target.wants/",
                "/root/.")


def skip_reason():
    if os.geteuid() != 0:
        return "the machine needs root"
    for tool, package in (("systemd-nspawn", "systemd-container"), ("nsenter", "util-linux"),
                          ("openssl", "openssl")):
        if shutil.which(tool) is None:
            return f"{tool} is missing (apt-get install {package})"
    for program, package in (("/usr/bin/janus", "janus"), ("/usr/bin/caddy", "caddy"),
                             ("/usr/bin/turnserver", "coturn")):
        if not os.path.exists(program):
            return f"{package} is not installed here, so not in the machine (scripts/install-deps.sh)"
    try:
        import websockets  # noqa: F401
    except ImportError:
        return "python3-websockets is missing (apt-get install python3-websockets)"
    return None


def make_certificate(folder):
    """A test CA and a certificate for HOST signed by it."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Murkhalls test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", *ec, "-keyout", "key.pem", "-out", "host.csr", "-subj", f"/CN={HOST}")
    with open(os.path.join(folder, "host.ext"), "w") as f:
        f.write(f"subjectAltName=DNS:{HOST}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "host.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "cert.pem", "-days", "2", "-extfile", "host.ext")


class Run:
    def __init__(self, machine):
        self.m = machine
        self.failures = []
        self.broken = False

    def check(self, ok, text):
        print(("ok   " if ok else "FAIL ") + text, flush=True)
        if not ok:
            self.failures.append(text)
        return ok

    def sh(self, *cmd, check=True, timeout=120):
        print("+", " ".join(cmd), flush=True)
        r = self.m.run(list(cmd), check=False, timeout=timeout)
        if r.stdout.strip():
            print(r.stdout.rstrip(), flush=True)
        if r.returncode != 0 and r.stderr.strip():
            print(r.stderr.rstrip(), flush=True)
        if check and r.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)} exited {r.returncode}")
        return r

    @staticmethod
    def wait(condition, seconds):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.2)
        return True

    def active(self, unit):
        return self.m.run(["systemctl", "is-active", unit], check=False).stdout.strip()

    def probe(self, when, turn, extra=()):
        if self.broken:
            print(f"skipped: the service already failed; not used {when}", flush=True)
            return
        args = ["python3", f"{WORK}/rooms_service_probe.py", "--host", HOST, "--ca", f"{WORK}/ca.pem",
                "--ice-address", ICE_ADDRESS, *extra]
        args += ["--turn-secret-file", "/etc/murkhalls-rooms/secrets/turn-secret"] if turn else ["--no-turn"]
        r = self.m.run(args, check=False, timeout=90)
        print(r.stdout.rstrip() + r.stderr.rstrip(), flush=True)
        if not self.check(r.returncode == 0, f"the service works {when}"):
            self.broken = True
            for unit in SINGLE_HOST_UNITS:
                self.sh("journalctl", "-u", unit, "-n", "15", "--no-pager", check=False)

    def secrets_digest(self):
        digest = hashlib.sha256()
        for name in SECRETS:
            with open(self.m.path(f"/etc/murkhalls-rooms/secrets/{name}"), "rb") as f:
                digest.update(f.read())
        return digest.hexdigest()


def prepare(m, args, folder):
    # This host may hold services back while it installs packages; the
    # machine is an ordinary host.
    m.run(["rm", "-f", "/usr/sbin/policy-rc.d"])
    m.run(["ip", "link", "add", "murk0", "type", "bridge"])
    m.run(["ip", "addr", "add", f"{ICE_ADDRESS}/24", "dev", "murk0"])
    m.run(["ip", "link", "set", "murk0", "up"])
    with open(m.path("/etc/hosts"), "a") as f:
        f.write(f"127.0.0.1 {HOST}\n")
    work = m.path(WORK)
    os.makedirs(work)
    deb = f"{args.name}_{args.version}_{dpkg_arch()}.deb"
    shutil.copy(os.path.join(args.out_dir, deb), work)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "rooms_service_probe.py"), work)
    for name in ("ca.pem", "cert.pem", "key.pem"):
        shutil.copy(os.path.join(folder, name), work)
    return deb


def dpkg_arch():
    return subprocess.run(["dpkg", "--print-architecture"], check=True, text=True,
                          capture_output=True).stdout.strip()


def gate_has_turn(m):
    with open(m.path("/usr/libexec/murkhalls-rooms/murkhalls-gate"), "rb") as f:
        return b"--turn-secret-file" in f.read()


# What the hardening leaves a unit's process: no new privileges, a seccomp
# filter, and no capability but the front's for ports 80 and 443.
CAPABILITIES = {"murkhalls-front.service": 1 << 10}


def check_confinement(run, unit):
    pid = main_pid(run.m, unit)
    status = {}
    with open(f"/proc/{run.m.host_pid(pid)}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            status[name] = value.strip()
    wanted = CAPABILITIES.get(unit, 0)
    run.check(status.get("NoNewPrivs") == "1" and status.get("Seccomp") == "2"
              and int(status.get("CapEff", "0"), 16) == wanted and int(status.get("CapBnd", "0"), 16) == wanted,
              f"{unit} runs confined: NoNewPrivs {status.get('NoNewPrivs')}, Seccomp {status.get('Seccomp')}, "
              f"CapEff {status.get('CapEff')}, CapBnd {status.get('CapBnd')}")


def check_journal(run):
    """No secret and no address in what the units logged."""
    text = run.m.run(["journalctl", "-o", "cat", "--no-pager", "-u", "murkhalls-*"], check=False).stdout
    secrets = []
    for name in SECRETS:
        with open(run.m.path(f"/etc/murkhalls-rooms/secrets/{name}")) as f:
            secrets.append(f.read().strip())
    found = [f"secret {SECRETS[i]}" for i, s in enumerate(secrets) if s in text]
    found += [address for address in ("127.0.0.1", ICE_ADDRESS) if address in text]
    run.check(not found and text.strip() != "", f"the units' journal holds no secret or address: {found}")


def main_pid(m, unit):
    return m.run(["systemctl", "show", "-p", "MainPID", "--value", unit], check=False).stdout.strip()


def exercise(run, deb):
    m = run.m
    env = ["env", "DEBIAN_FRONTEND=noninteractive"]
    run.sh(*env, "apt-get", "-o", "DPkg::Lock::Timeout=60", "install", "-y", "--no-install-recommends",
           f"{WORK}/{deb}", timeout=300)
    run.check(all(run.active(u) == "inactive" for u in SINGLE_HOST_UNITS),
              "installing starts no unit: the service needs a host name first")
    for unit in SINGLE_HOST_UNITS + ["murkhalls-balancer.service", "murkhalls-rooms.target"]:
        r = m.run(["systemd-analyze", "verify", "--man=no", unit], check=False)
        problems = (r.stdout + r.stderr).strip()
        run.check(r.returncode == 0 and not problems, f"systemd-analyze verify {unit}: {problems or 'clean'}")
    turn = gate_has_turn(m)
    if not turn:
        print("note: this gate has no TURN options yet; the service is set up with --no-turn", flush=True)
    setup = ["murkhalls-rooms-setup", "--host", HOST, "--tls-cert", f"{WORK}/cert.pem",
             "--tls-key", f"{WORK}/key.pem", "--rtp-ports", "20000-20099"] + ([] if turn else ["--no-turn"])
    stock_before = {u: run.active(u) for u in STOCK_UNITS}
    out = run.sh(*setup, timeout=180).stdout
    for unit, state in stock_before.items():
        if state == "active":
            run.check(f"Debian's {unit}" in out and run.active(unit) != "active",
                      f"setup stopped and named Debian's {unit}, which held the ports")
    units = SINGLE_HOST_UNITS if turn else SINGLE_HOST_UNITS[:-1]
    for unit in units:
        run.check(run.active(unit) == "active", f"{unit} is active")
    mode = os.stat(m.path("/etc/murkhalls-rooms/secrets")).st_mode & 0o777
    run.check(mode == 0o700, f"the secrets folder is 0700: {oct(mode)}")
    run.probe("after setup", turn)
    for unit in units:
        check_confinement(run, unit)
    if not turn:
        # coturn on its own, with credentials made the gate's way from the secret.
        run.sh("systemctl", "start", "murkhalls-turn.service")
        run.probe("for TURN alone", True, ["--turn-only"])
        check_confinement(run, "murkhalls-turn.service")
        run.sh("systemctl", "stop", "murkhalls-turn.service")

    print("== systemd-analyze security (exposure, lower is safer)", flush=True)
    for unit in SINGLE_HOST_UNITS + ["murkhalls-balancer.service"]:
        r = m.run(["systemd-analyze", "security", "--no-pager", unit], check=False)
        print(f"{unit}: {r.stdout.strip().splitlines()[-1] if r.stdout.strip() else r.stderr.strip()}")

    for unit in units:
        run.sh("systemctl", "restart", unit)
        run.probe(f"after restarting {unit}", turn)
    # An upgrade (here the same version again) restarts the running units.
    started = {u: main_pid(m, u) for u in units}
    run.sh(*env, "apt-get", "-o", "DPkg::Lock::Timeout=60", "install", "-y", "--reinstall",
           f"{WORK}/{deb}", timeout=300)
    run.check(all(main_pid(m, u) not in ("0", started[u]) for u in units),
              f"reinstalling the package restarts its running units: {started} then "
              f"{ {u: main_pid(m, u) for u in units} }")
    run.probe("after the package was reinstalled", turn)
    digest = run.secrets_digest()
    run.sh(*setup, timeout=180)
    run.check(run.secrets_digest() == digest, "a second setup run keeps the secrets")
    run.probe("after a second setup run", turn)

    check_journal(run)
    run.sh("systemctl", "stop", "murkhalls-rooms.target")
    # The target's own stop job ends first; its units' follow (PartOf=).
    run.check(run.wait(lambda: all(run.active(u) == "inactive" for u in units), 30),
              "stopping the target stops every unit")
    run.sh(*env, "apt-get", "-o", "DPkg::Lock::Timeout=60", "purge", "-y", "murkhalls-rooms", timeout=300)


def leftovers(run, before):
    m = run.m
    for path in sorted(m.upper_entries() - before):
        whiteout = not os.path.lexists(m.path(path))
        if os.path.isdir(os.path.join(m.upper, path.lstrip("/"))):
            continue  # a folder is copied up when anything in it changes
        if "murkhalls" in path:
            run.failures.append(f"{path} is left behind after the purge")
            print("FAIL", path, "is left behind after the purge")
        elif not path.startswith(SYSTEM_NOISE):
            print(f"note: {path} {'removed' if whiteout else 'changed'} meanwhile (not the package's)")
    found = m.run(["find", "/run", "/var/lib", "/etc", "-name", "*murkhalls*"], check=False).stdout.split()
    run.check(not found, f"nothing named murkhalls in /run, /var/lib or /etc: {found}")
    users = [u for u in ("murkhalls-rooms", "murkhalls-front", "murkhalls-turn", "murkhalls-balancer")
             if m.run(["getent", "passwd", u], check=False).returncode == 0]
    run.check(not users, f"no user of the service is left: {users}")
    units = m.run(["systemctl", "list-unit-files", "--no-legend", "murkhalls-*"], check=False).stdout.strip()
    run.check(not units, f"no unit of the service is left: {units}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--version", required=True)
    args = ap.parse_args()
    reason = skip_reason()
    if reason:
        print("SKIP:", reason)
        return SKIP
    in_private_mounts()
    scratch = private_scratch()
    if not os.path.exists(os.path.join(args.out_dir, f"{args.name}_{args.version}_{dpkg_arch()}.deb")):
        print(f"FAIL the package was not built in {args.out_dir}")
        return 1
    started = time.monotonic()
    folder = tempfile.mkdtemp(prefix="murkhalls-rooms-ca-", dir=scratch)
    m = Machine("murkhalls-rooms-test", scratch)
    run = Run(m)
    try:
        make_certificate(folder)
        state = m.boot(120)
        print(f"machine booted: {state} in {time.monotonic() - started:.1f} s", flush=True)
        deb = prepare(m, args, folder)
        before = m.upper_entries()
        exercise(run, deb)
        leftovers(run, before)
    except Exception as error:  # noqa: BLE001 -- any failure is reported, and the machine still goes
        run.failures.append(f"{type(error).__name__}: {error}")
        print("FAIL", run.failures[-1], flush=True)
    finally:
        m.destroy()
        shutil.rmtree(folder, ignore_errors=True)
    print(f"wall time {time.monotonic() - started:.1f} s")
    for failure in run.failures:
        print("FAIL", failure)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
