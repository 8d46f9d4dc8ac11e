#!/usr/bin/env python3
"""The room service's package as built: its control fields, that it holds
every part the units need (the gate, the page, the write scripts and their
templates, the start programs, the setup command and its manual page).

  rooms_deb.py --out-dir O --name murkhalls-rooms --version V --page-dir service/page
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

UNITS = ["murkhalls-janus.service", "murkhalls-gate.service", "murkhalls-front.service",
         "murkhalls-turn.service", "murkhalls-balancer.service", "murkhalls-rooms.target"]
LIBEXEC = "/usr/libexec/murkhalls-rooms"
PROGRAMS = [f"{LIBEXEC}/{p}" for p in ("murkhalls-gate", "start-janus", "start-gate", "start-front",
                                       "start-turn", "start-balancer", "janus/write-config.sh")]
PROGRAMS.append("/usr/sbin/murkhalls-rooms-setup")
# (field, pattern it must match)
FIELDS = [
    ("Architecture", r"^(amd64|arm64|i386|armhf|ppc64el|s390x|riscv64)$"),
    ("Section", r"^net$"),
    # janus and caddy, then what dpkg-shlibdeps found for the gate
    ("Depends", r"^janus, caddy, systemd, .*\blibc6 \(>= [0-9.]+\).*\blibsodium23\b"),
    ("Recommends", r"^coturn$"),
    ("Suggests", r"^haproxy$"),
]


def output(cmd):
    return subprocess.run(cmd, check=True, text=True, capture_output=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--page-dir", required=True)
    args = ap.parse_args()
    arch = output(["dpkg", "--print-architecture"]).strip()
    deb = os.path.join(args.out_dir, f"{args.name}_{args.version}_{arch}.deb")
    if not os.path.exists(deb):
        print(f"FAIL {deb} was not built")
        return 1
    failures = []

    def check(ok, text):
        print(("ok   " if ok else "FAIL ") + text)
        if not ok:
            failures.append(text)

    for field, pattern in FIELDS:
        value = output(["dpkg-deb", "--field", deb, field]).strip()
        check(re.search(pattern, value) is not None, f"{field}: {value!r}")
    synopsis = output(["dpkg-deb", "--field", deb, "Description"]).splitlines()[0]
    check("service" in synopsis and len(synopsis) <= 80, f"its own synopsis: {synopsis!r}")

    root = tempfile.mkdtemp(prefix="murkhalls-rooms-deb-")
    try:
        subprocess.run(["dpkg-deb", "--extract", deb, root], check=True)
        for unit in UNITS:
            check(os.path.isfile(os.path.join(root, "lib/systemd/system", unit)), f"ships {unit}")
        for program in PROGRAMS:
            check(os.access(os.path.join(root, program.lstrip("/")), os.X_OK), f"ships {program}, executable")
        page = sorted(os.listdir(args.page_dir))
        shipped = sorted(os.listdir(os.path.join(root, "usr/share/murkhalls-rooms/page")))
        check(page == shipped, f"ships the room page's {len(page)} files")
        for name in ("janus.jcfg.in", "janus.transport.websockets.jcfg.in"):
            check(os.path.isfile(os.path.join(root, LIBEXEC.lstrip("/"), "janus", name)), f"ships janus/{name}")
        check(os.path.isfile(os.path.join(root, "usr/share/man/man8/murkhalls-rooms-setup.8.gz")),
              "ships the setup command's manual page")
        with open(os.path.join(root, LIBEXEC.lstrip("/"), "start-gate")) as f:
            check("@MURKHALLS_" not in f.read(), "start-gate has every build setting filled in")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
