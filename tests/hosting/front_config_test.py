#!/usr/bin/env python3
"""service/hosting/write-front-config.sh: what it refuses, with one line saying why,
and what it writes, read back and checked by Caddy and HAProxy themselves.

usage: front_config_test.py   (skips with 77 without caddy, haproxy and openssl)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WRITE_FRONT = os.path.normpath(os.path.join(HERE, "..", "..", "service", "hosting",
                                            "write-front-config.sh"))
HOST = "rooms.example.org"

# (arguments after CONFIG_DIR, words the one-line error must hold); @CERT@ and
# @KEY@ stand for a real certificate and key.
REFUSED = [
    ([], "usage"),
    (["Rooms.example.org"], "HOST must be a DNS name"),
    (["rooms"], "HOST must be a DNS name"),
    (["127.0.0.1.example.12"], "HOST must be a DNS name"),
    (["rooms.example.org:443"], "HOST must be a DNS name"),
    (["-rooms.example.org"], "HOST must be a DNS name"),
    (["rooms.example.org/x"], "HOST must be a DNS name"),
    ([HOST, "--tls-cert", "@CERT@"], "--tls-cert and --tls-key go together"),
    ([HOST, "--tls-key", "@KEY@"], "--tls-cert and --tls-key go together"),
    ([HOST, "--tls-cert", "@CERT@", "--tls-key", "/nonexistent/key.pem"], "not a readable file"),
    ([HOST, "--tls-cert", "cert.pem", "--tls-key", "@KEY@"], "absolute path"),
    ([HOST, "--tls-cert", "/etc/../etc/passwd", "--tls-key", "@KEY@"], "absolute path"),
    ([HOST, "--tls-cert", "@CERT@ }", "--tls-key", "@KEY@"], "absolute path"),
    ([HOST, "--acme-email", "ops@example.org\n}"], "--acme-email must be one plain address"),
    ([HOST, "--acme-email", "ops"], "--acme-email must be one plain address"),
    ([HOST, "--acme-email", "ops@example.org", "--tls-cert", "@CERT@", "--tls-key", "@KEY@"],
     "automatic certificates only"),
    ([HOST, "--caddy-storage", "var/lib/caddy"], "--caddy-storage must be an absolute path"),
    ([HOST, "--janus", "10.0.0.2"], "must be IPv4 ADDR:PORT"),
    ([HOST, "--janus", "10.0.0.2:0"], "must be IPv4 ADDR:PORT"),
    ([HOST, "--janus", "10.0.0.2:65536"], "must be IPv4 ADDR:PORT"),
    ([HOST, "--janus", "10.0.0.2:08188"], "must be IPv4 ADDR:PORT"),
    ([HOST, "--janus", "10.0.0.256:8188"], "must be IPv4 ADDR:PORT"),
    ([HOST, "--janus", "janus.example.org:8188"], "must be IPv4 ADDR:PORT"),
    ([HOST, "--janus", "[::1]:8188"], "must be IPv4 ADDR:PORT"),
    ([HOST, "--janus", "10.0.0.2:8188 backup"], "must be IPv4 ADDR:PORT"),
    ([HOST, "--janus", "10.0.0.2:8188", "--janus", "10.0.0.2:8188"], "names a host twice"),
    ([HOST, "--janus"], "usage"),
    ([HOST, "--listen", "0.0.0.0:443"], "usage"),
    ([HOST, "--haproxy-admin-socket", "/run/murkhalls/haproxy.sock"], "goes with --janus"),
    ([HOST, "--janus", "10.0.0.2:8188", "--haproxy-admin-socket", "haproxy.sock"],
     "absolute path"),
]

# (arguments, Janus servers expected in haproxy.cfg in order, or None: no haproxy.cfg)
ACCEPTED = [
    ([HOST], None),
    ([HOST, "--acme-email", "ops@example.org", "--caddy-storage", "/var/lib/murkhalls/caddy"],
     None),
    ([HOST, "--tls-cert", "@CERT@", "--tls-key", "@KEY@", "--janus", "10.0.0.2:8188"],
     ["10.0.0.2:8188"]),
    ([HOST, "--janus", "10.0.0.3:8188", "--janus", "10.0.0.2:9000", "--janus",
      "192.168.255.254:65535", "--haproxy-admin-socket", "/run/murkhalls/haproxy.sock"],
     ["10.0.0.3:8188", "10.0.0.2:9000", "192.168.255.254:65535"]),
]


def write(folder, args, files):
    args = [a.replace("@CERT@", files["cert"]).replace("@KEY@", files["key"]) for a in args]
    return subprocess.run([WRITE_FRONT, folder, *args], capture_output=True, text=True,
                          timeout=30), args


def fresh_folder(base, name):
    folder = os.path.join(base, name)
    os.mkdir(folder, 0o700)
    return folder


def check_refused(base, files, failures):
    for i, (args, words) in enumerate(REFUSED):
        folder = fresh_folder(base, f"refused-{i}")
        r, shown = write(folder, args, files)
        lines = r.stderr.strip().splitlines()
        if r.returncode != 2 or len(lines) != 1 or words not in lines[0] or os.listdir(folder):
            failures.append(f"{shown}: exit {r.returncode}, stderr {r.stderr!r}, "
                            f"wrote {os.listdir(folder)}")
    folder = os.path.join(base, "open-folder")
    os.mkdir(folder, 0o755)
    r, _ = write(folder, [HOST], files)
    if r.returncode != 2 or "mode 0700" not in r.stderr:
        failures.append(f"a folder of mode 0755: exit {r.returncode}, {r.stderr!r}")


def caddy_accepts(folder, home):
    env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_DATA_HOME": home,
           "XDG_CONFIG_HOME": home}
    r = subprocess.run(["caddy", "adapt", "--adapter", "caddyfile", "--config",
                        os.path.join(folder, "Caddyfile")], capture_output=True, text=True,
                       env=env, timeout=60)
    return r.returncode == 0, r.stdout + r.stderr


def check_accepted(base, files, failures):
    for i, (args, servers) in enumerate(ACCEPTED):
        folder = fresh_folder(base, f"accepted-{i}")
        # A haproxy.cfg left by an earlier run with Janus hosts must not outlive them.
        with open(os.path.join(folder, "haproxy.cfg"), "w") as f:
            f.write("stale\n")
        r, shown = write(folder, args, files)
        if r.returncode != 0:
            failures.append(f"{shown}: refused: {r.stderr!r}")
            continue
        names = sorted(os.listdir(folder))
        expected = ["Caddyfile"] + ([] if servers is None else ["haproxy.cfg"])
        modes = {n: oct(os.stat(os.path.join(folder, n)).st_mode & 0o777) for n in names}
        if names != expected or set(modes.values()) != {"0o600"}:
            failures.append(f"{shown}: wrote {modes}, want {expected} of mode 0600")
            continue
        failures += [f"{shown}: {p}" for p in caddy_problems(folder, base, shown)]
        if servers is not None:
            failures += [f"{shown}: {p}" for p in haproxy_problems(folder, servers, shown)]


def caddy_problems(folder, base, args):
    ok, adapted = caddy_accepts(folder, os.path.join(base, "caddy-home"))
    if not ok:
        return ["Caddy refuses the Caddyfile: " + adapted[-300:]]
    problems = []
    given_cert = "--tls-cert" in args
    wants = {
        f'"host":["{HOST}"]': True,
        '"dial":"127.0.0.1:8480"': True,
        '"Strict-Transport-Security":["max-age=': True,
        '"status_code":404': True,
        '"path":["/murkhalls/*"]': True,
        '"X-Forwarded-For"': True,  # named to be deleted
        '"certificate":"' + args[args.index("--tls-cert") + 1] + '"' if given_cert else
        '"load_files"': given_cert,
        '"email":"ops@example.org"': "--acme-email" in args,
        '"disabled":true': True,  # the admin endpoint
        '"exclude":["http.log.error"]': True,
        '"keep_alive":{"idle_timeout":5000000000}': True,
    }
    compact = re.sub(r"\s+", "", adapted)
    for text, present in wants.items():
        if (text in compact) != present:
            problems.append(f"Caddy's reading {'lacks' if present else 'holds'} {text}")
    if '"logs":{"logger_names"' in compact or '"access' in compact:
        problems.append("Caddy's reading asks for access logs")
    return problems


def haproxy_problems(folder, servers, args):
    path = os.path.join(folder, "haproxy.cfg")
    r = subprocess.run(["haproxy", "-c", "-f", path], capture_output=True, text=True, timeout=30)
    if r.returncode != 0 or "[WARNING]" in r.stdout + r.stderr:
        return ["HAProxy's check: " + (r.stdout + r.stderr)[-300:]]
    with open(path, encoding="ascii") as f:
        lines = [line.split("#")[0].strip() for line in f]
    found = [line.split()[2] for line in lines if line.startswith("server ")]
    problems = [] if found == servers else [f"servers {found}, want {servers}"]
    for needed in ("bind 127.0.0.1:8189", "balance uri path-only", "hash-type consistent",
                   "http-check expect status 101"):
        if needed not in lines:
            problems.append(f"haproxy.cfg lacks {needed!r}")
    socket = args[args.index("--haproxy-admin-socket") + 1] if "--haproxy-admin-socket" in args \
        else None
    admin = [line for line in lines if line.startswith("stats socket")]
    if admin != ([f"stats socket {socket} mode 600 level admin"] if socket else []):
        problems.append(f"haproxy.cfg's runtime API: {admin}, want {socket}")
    if any(line.split()[:1] == ["log"] or "forwardfor" in line for line in lines):
        problems.append("haproxy.cfg logs or hands on client addresses")
    return problems


def make_certificate(base):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
                    "-days", "1", "-subj", "/CN=" + HOST], cwd=base, check=True,
                   capture_output=True, timeout=60)
    return {"cert": os.path.join(base, "cert.pem"), "key": os.path.join(base, "key.pem")}


def main():
    for tool in ("caddy", "haproxy", "openssl"):
        if not shutil.which(tool):
            print(f"skip: {tool} is not installed (scripts/install-deps.sh --test)")
            return 77
    base = tempfile.mkdtemp(prefix="murkhalls-front-config-")
    failures = []
    try:
        files = make_certificate(base)
        check_refused(base, files, failures)
        check_accepted(base, files, failures)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    print(f"front config: {len(REFUSED) + 1} refusals, {len(ACCEPTED)} configurations, "
          f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
