#!/usr/bin/env python3
"""The Debian package: build it with CPack, check its metadata and contents,
and install and remove it with apt-get.

  deb.py build    --build-dir B --out-dir O
  deb.py contents --out-dir O --name N --version V --description D --app-id A
  deb.py install  --out-dir O --name N --version V --app-id A
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
ICON_SIZES = (16, 32, 48, 64, 128, 256)


def run(cmd, **kw):
    print("+", " ".join(cmd), flush=True)
    return subprocess.run(cmd, check=True, text=True, **kw)


def output(cmd):
    return subprocess.run(cmd, check=True, text=True, capture_output=True).stdout


def deb_path(args):
    arch = output(["dpkg", "--print-architecture"]).strip()
    return os.path.join(args.out_dir, f"{args.name}_{args.version}_{arch}.deb")


def expected_files(app_id):
    files = {
        "/usr/bin/murkhalls",
        f"/usr/share/applications/{app_id}.desktop",
        f"/usr/share/metainfo/{app_id}.metainfo.xml",
        f"/usr/share/icons/hicolor/scalable/apps/{app_id}.svg",
    }
    files |= {f"/usr/share/icons/hicolor/{s}x{s}/apps/{app_id}.png" for s in ICON_SIZES}
    return files


def build(args):
    config = os.path.join(args.build_dir, "CPackConfig.cmake")
    if not os.path.exists(config):
        print(f"FAIL {config} is missing: cmake/packaging.cmake was not included")
        return 1
    shutil.rmtree(args.out_dir, ignore_errors=True)
    os.makedirs(args.out_dir)
    run(["cpack", "-G", "DEB", "--config", config, "-B", args.out_dir])
    return 0


def contents(args):
    deb = deb_path(args)
    if not os.path.exists(deb):
        print(f"FAIL {deb} was not built (found: {os.listdir(args.out_dir)})")
        return 1
    failures = []
    check = lambda ok, text: ok or failures.append(text)  # noqa: E731

    def field(name):
        return output(["dpkg-deb", "--field", deb, name]).strip()

    print(output(["dpkg-deb", "--info", deb]))
    check(field("Package") == args.name, f"Package {field('Package')!r}")
    check(field("Version") == args.version, f"Version {field('Version')!r}")
    check(field("Description").split("\n")[0] == args.description,
          f"Description {field('Description')!r}, expected {args.description!r}")
    check(field("Section") == "net", f"Section {field('Section')!r}")
    check(field("Maintainer") != "", "Maintainer is empty")
    depends = field("Depends")
    # Any dynamically linked program needs libc6; without it the
    # dependencies did not come from dpkg-shlibdeps.
    check("libc6" in depends, f"Depends {depends!r} does not look computed by dpkg-shlibdeps")

    listing = output(["dpkg-deb", "--contents", deb])
    files = set()
    for line in listing.splitlines():
        mode, path = line.split()[0], line.split()[5]
        if not mode.startswith("d"):
            files.add(path.lstrip("."))
    missing = expected_files(args.app_id) - files
    extra = {f for f in files - expected_files(args.app_id) if not f.startswith(f"/usr/share/doc/{args.name}/")}
    check(not missing, f"missing from the package: {sorted(missing)}")
    check(not extra, f"unexpected files in the package: {sorted(extra)}")

    with tempfile.TemporaryDirectory() as root:
        run(["dpkg-deb", "--extract", deb, root])
        exe = os.path.join(root, "usr/bin/murkhalls")
        if os.path.exists(exe):
            check(os.access(exe, os.X_OK), "/usr/bin/murkhalls is not executable")
            with open(exe, "rb") as f:
                check(f.read(4) == b"\x7fELF", "/usr/bin/murkhalls is not an ELF program")
        desktop = os.path.join(root, f"usr/share/applications/{args.app_id}.desktop")
        if os.path.exists(desktop):
            check(subprocess.run(["desktop-file-validate", desktop]).returncode == 0,
                  "desktop-file-validate failed on the packaged entry")
        # validate-tree also checks that the metainfo's launchable and icon
        # are really in the tree, which a single-file check cannot see.
        check(subprocess.run(["appstreamcli", "validate-tree", "--no-net", root]).returncode == 0,
              "appstreamcli validate-tree failed on the package contents")

    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


def installed_status(name):
    r = subprocess.run(["dpkg-query", "--show", "--showformat=${Status}", name],
                       text=True, capture_output=True)
    return r.stdout.strip() if r.returncode == 0 else ""


def install(args):
    if os.geteuid() != 0:
        print("SKIP: installing the package with apt-get needs root")
        return SKIP
    if installed_status(args.name).endswith(" installed"):
        print(f"SKIP: {args.name} is already installed on this machine; not replacing it")
        return SKIP
    deb = deb_path(args)
    if not os.path.exists(deb):
        print(f"FAIL {deb} was not built")
        return 1
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    failures = []
    try:
        # apt-get takes a local file only as a path with a / in it.
        run(["apt-get", "install", "-y", "./" + os.path.basename(deb)], cwd=args.out_dir, env=env)
        status = installed_status(args.name)
        if status != "install ok installed":
            failures.append(f"after install dpkg says {status!r}")
        version = output(["dpkg-query", "--show", "--showformat=${Version}", args.name]).strip()
        if version != args.version:
            failures.append(f"installed version {version!r}")
        for path in sorted(expected_files(args.app_id)):
            if not os.path.isfile(path):
                failures.append(f"{path} is not on the system after install")
        if not os.access("/usr/bin/murkhalls", os.X_OK):
            failures.append("/usr/bin/murkhalls is not executable")
    finally:
        # Not checked here: after a failed install there may be nothing to remove.
        print("+ apt-get remove -y --purge", args.name, flush=True)
        subprocess.run(["apt-get", "remove", "-y", "--purge", args.name], env=env)
    if installed_status(args.name) not in ("", "unknown ok not-installed"):
        failures.append(f"after removal dpkg says {installed_status(args.name)!r}")
    for path in sorted(expected_files(args.app_id)):
        if os.path.exists(path):
            failures.append(f"{path} is still there after removal")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("step", choices=["build", "contents", "install"])
    ap.add_argument("--build-dir")
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--name")
    ap.add_argument("--version")
    ap.add_argument("--description")
    ap.add_argument("--app-id")
    args = ap.parse_args()
    return {"build": build, "contents": contents, "install": install}[args.step](args)


if __name__ == "__main__":
    sys.exit(main())
