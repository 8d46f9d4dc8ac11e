#!/usr/bin/env python3
"""`cmake --install` into a staging root with prefix /usr, as the package
does, then validates what landed there: the desktop entry, the AppStream
metainfo, and that the names they refer to exist in the tree."""

import argparse
import configparser
import os
import subprocess
import sys
import tempfile

ICON_SIZES = (16, 32, 48, 64, 128, 256)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--app-id", required=True)
    ap.add_argument("--with-program", action="store_true", help="the murkhalls target exists")
    args = ap.parse_args()
    failures = []
    check = lambda ok, text: ok or failures.append(text)  # noqa: E731

    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ, DESTDIR=root)
        subprocess.run(["cmake", "--install", args.build_dir, "--prefix", "/usr"], check=True, env=env)
        usr = os.path.join(root, "usr")
        desktop = os.path.join(usr, "share/applications", f"{args.app_id}.desktop")
        metainfo = os.path.join(usr, "share/metainfo", f"{args.app_id}.metainfo.xml")
        for path in (desktop, metainfo):
            if not os.path.isfile(path):
                failures.append(f"{os.path.relpath(path, root)} not installed "
                                "(is cmake/packaging.cmake included?)")
        if failures:
            for f in failures:
                print("FAIL", f)
            return 1

        check(subprocess.run(["desktop-file-validate", desktop]).returncode == 0, "desktop-file-validate")
        check(subprocess.run(["appstreamcli", "validate", "--no-net", metainfo]).returncode == 0,
              "appstreamcli validate")
        check(subprocess.run(["appstreamcli", "validate-tree", "--no-net", root]).returncode == 0,
              "appstreamcli validate-tree")

        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(desktop, encoding="utf-8")
        d = entry["Desktop Entry"]
        # The icon is looked up by name in the hicolor theme.
        for size in ICON_SIZES:
            png = os.path.join(usr, f"share/icons/hicolor/{size}x{size}/apps/{d.get('Icon')}.png")
            check(os.path.isfile(png), f"Icon={d.get('Icon')}: no {size}x{size} icon of that name installed")
        check(os.path.isfile(os.path.join(usr, f"share/icons/hicolor/scalable/apps/{d.get('Icon')}.svg")),
              f"Icon={d.get('Icon')}: no scalable icon of that name installed")
        # The program names its windows' class after the app id.
        check(d.get("StartupWMClass") == args.app_id,
              f"StartupWMClass={d.get('StartupWMClass')}, the windows' class is {args.app_id}")
        if args.with_program:
            program = d.get("Exec", "").split()[0]
            check(os.access(os.path.join(usr, "bin", program), os.X_OK),
                  f"Exec={program} is not installed in /usr/bin")

    for f in failures:
        print("FAIL", f)
    if not failures:
        print("install tree valid")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
