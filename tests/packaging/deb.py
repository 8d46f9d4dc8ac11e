#!/usr/bin/env python3
"""The Debian package: build it with CPack, check its metadata and contents,
run lintian on it, and install it, start it from its desktop entry and purge
it again with apt-get.

  deb.py build    --build-dir B --out-dir O
  deb.py contents --out-dir O --name N --version V --description D --app-id A
                  --maintainer M --homepage H
  deb.py lintian  --out-dir O --name N --version V
  deb.py install  --out-dir O --name N --version V --app-id A
"""

import argparse
import gzip
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
# Other package work on the machine may hold dpkg's lock for a while.
APT_WAIT = ["-o", "DPkg::Lock::Timeout=300"]
ICON_SIZES = (16, 32, 48, 64, 128, 256)


def run(cmd, **kw):
    print("+", " ".join(cmd), flush=True)
    return subprocess.run(cmd, check=True, text=True, **kw)


def output(cmd):
    return subprocess.run(cmd, check=True, text=True, capture_output=True).stdout


def deb_path(args):
    arch = output(["dpkg", "--print-architecture"]).strip()
    return os.path.join(args.out_dir, f"{args.name}_{args.version}_{arch}.deb")


def expected_files(app_id, name):
    files = {
        "/usr/bin/murkhalls",
        "/usr/share/man/man1/murkhalls.1.gz",
        f"/usr/share/doc/{name}/copyright",
        f"/usr/share/doc/{name}/changelog.Debian.gz",
        f"/usr/share/lintian/overrides/{name}",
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
    description = field("Description").split("\n")
    synopsis = description[0]
    check(len(synopsis) <= 80, f"synopsis is {len(synopsis)} characters, Debian allows 80")
    # The long description opens with the product's own wording; Debian
    # tools join its lines, so a line break may stand for a space.
    long_text = " ".join(line.strip() for line in description[1:])
    check(long_text.startswith(args.description),
          f"long description {long_text[:120]!r}... does not open with {args.description!r}")
    check(all(len(line) <= 80 for line in description), "a description line is over 80 columns")
    check(field("Section") == "net", f"Section {field('Section')!r}")
    check(field("Maintainer") == args.maintainer,
          f"Maintainer {field('Maintainer')!r}, expected {args.maintainer!r}")
    check(field("Homepage") == args.homepage,
          f"Homepage {field('Homepage')!r}, expected {args.homepage!r}")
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
    expected = expected_files(args.app_id, args.name)
    missing = expected - files
    extra = files - expected
    check(not missing, f"missing from the package: {sorted(missing)}")
    check(not extra, f"unexpected files in the package: {sorted(extra)}")

    with tempfile.TemporaryDirectory() as root:
        run(["dpkg-deb", "--extract", deb, root])
        exe = os.path.join(root, "usr/bin/murkhalls")
        if os.path.exists(exe):
            check(os.access(exe, os.X_OK), "/usr/bin/murkhalls is not executable")
            with open(exe, "rb") as f:
                program = f.read()
            check(program[:4] == b"\x7fELF", "/usr/bin/murkhalls is not an ELF program")
            # DevTools in room windows belong to the test-only fake-media build.
            check(b"--remote-debugging" not in program and b"--use-fake-" not in program,
                  "/usr/bin/murkhalls holds a test build's room browser flags")
        desktop = os.path.join(root, f"usr/share/applications/{args.app_id}.desktop")
        if os.path.exists(desktop):
            check(subprocess.run(["desktop-file-validate", desktop]).returncode == 0,
                  "desktop-file-validate failed on the packaged entry")
        for doc in ("usr/share/man/man1/murkhalls.1.gz", f"usr/share/doc/{args.name}/changelog.Debian.gz"):
            path = os.path.join(root, doc)
            if os.path.exists(path):
                check_gzip(path, doc, check)
        copyright_file = os.path.join(root, f"usr/share/doc/{args.name}/copyright")
        if os.path.exists(copyright_file):
            with open(copyright_file, encoding="utf-8") as f:
                first = f.readline().strip()
            check(first == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
                  f"copyright is not machine-readable (DEP-5): first line {first!r}")
        # validate-tree also checks that the metainfo's launchable and icon
        # are really in the tree, which a single-file check cannot see.
        check(subprocess.run(["appstreamcli", "validate-tree", "--no-net", root]).returncode == 0,
              "appstreamcli validate-tree failed on the package contents")

    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


def check_gzip(path, name, check):
    """Compressed as gzip -n -9 does: no file name, no time stamp, best level."""
    with open(path, "rb") as f:
        header = f.read(10)
    check(header[:2] == b"\x1f\x8b", f"{name} is not gzip-compressed")
    check(not header[3] & 0x08, f"{name} keeps the original file name (gzip without -n)")
    check(header[4:8] == b"\0\0\0\0", f"{name} keeps a time stamp (gzip without -n)")
    check(header[8] == 2, f"{name} is not compressed with -9")
    with gzip.open(path, "rt", encoding="utf-8") as f:
        check(f.read().strip() != "", f"{name} is empty")


def lintian(args):
    """lintian at its default level must find no error and no warning. The
    informational and pedantic tags are shown too, for the reader."""
    if shutil.which("lintian") is None:
        print("FAIL lintian is not installed (apt-get install lintian, or scripts/install-deps.sh --test)")
        return 1
    deb = deb_path(args)
    if not os.path.exists(deb):
        print(f"FAIL {deb} was not built")
        return 1
    print(output(["lintian", "--version"]).strip())
    shown = subprocess.run(["lintian", "--info", "--display-info", "--pedantic", "--display-experimental",
                            "--show-overrides", "--fail-on", "none", deb], text=True, capture_output=True)
    print(shown.stdout + shown.stderr)
    tags = [line for line in shown.stdout.splitlines() if line[:2] in ("E:", "W:")]
    for tag in tags:
        print("FAIL", tag)
    if not tags:
        print("lintian: no errors, no warnings")
    return 1 if tags else 0


def installed_status(name):
    r = subprocess.run(["dpkg-query", "--show", "--showformat=${Status}", name],
                       text=True, capture_output=True)
    return r.stdout.strip() if r.returncode == 0 else ""


def package_paths(deb):
    """The files a package puts on the system, from its own listing."""
    paths = []
    for line in output(["dpkg-deb", "--contents", deb]).splitlines():
        mode, path = line.split()[0], line.split()[5]
        if not mode.startswith("d"):
            paths.append(path.lstrip("."))
    return paths


def snapshot(package_files, name):
    """Every entry, file or folder, beside the package's files and one level
    up, plus dpkg's records of the package: what an install or a purge can
    leave behind."""
    folders = {"/var/lib/dpkg/info"}
    for path in package_files:
        folders.add(os.path.dirname(path))
        folders.add(os.path.dirname(os.path.dirname(path)))
    entries = set()
    for folder in folders:
        if os.path.isdir(folder):
            for entry in os.listdir(folder):
                full = os.path.join(folder, entry)
                if folder == "/var/lib/dpkg/info" and not entry.startswith(name + "."):
                    continue
                entries.add(full)
    return entries


# Caches the desktop's own triggers rebuild for every package that ships
# icons or desktop entries; they belong to those tools, not to this package.
TRIGGER_CACHES = {
    "/usr/share/icons/hicolor/icon-theme.cache": "gtk-update-icon-cache (libgtk-3-bin)",
    "/usr/share/applications/mimeinfo.cache": "update-desktop-database (desktop-file-utils)",
}


def owner(path):
    r = subprocess.run(["dpkg-query", "--search", path], text=True, capture_output=True)
    return r.stdout.split(":")[0] if r.returncode == 0 else ""


class Display:
    """Reads and closes windows on the X display with python3-xlib."""

    def __init__(self):
        from Xlib import X, Xatom, display, protocol  # noqa: F401
        self.X, self.protocol = X, protocol
        self.d = display.Display()
        self.PROTOCOLS = self.d.intern_atom("WM_PROTOCOLS")
        self.DELETE = self.d.intern_atom("WM_DELETE_WINDOW")

    def close(self, wid):
        """Asks politely, as a window manager's close button would."""
        w = self.d.create_resource_object("window", wid)
        event = self.protocol.event.ClientMessage(
            window=w, client_type=self.PROTOCOLS, data=(32, [self.DELETE, self.X.CurrentTime, 0, 0, 0]))
        w.send_event(event, event_mask=self.X.NoEventMask)
        self.d.flush()


def private_home():
    """A fresh HOME, XDG folders and TMPDIR, as the display tests use; the
    runtime folder in RAM where /dev/shm is, as systemd's /run/user is."""
    root = tempfile.mkdtemp(prefix="murkhalls-deb-home-")
    env = {}
    for variable, folder in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                             ("XDG_DATA_HOME", "data"), ("XDG_STATE_HOME", "state"), ("TMPDIR", "tmp")):
        os.makedirs(os.path.join(root, folder), mode=0o700)
        env[variable] = os.path.join(root, folder)
    ram = "/dev/shm" if os.path.isdir("/dev/shm") else root
    env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="murkhalls-deb-runtime-", dir=ram)
    return root, env


# dconf's change flag: two bytes in the runtime folder, which is in RAM.
ALLOWED_RUNTIME_FILES = {"dconf/user"}


def written_files(root, runtime):
    found = []
    for top in (root, runtime):
        for folder, _, names in os.walk(top):
            for entry in names:
                path = os.path.join(folder, entry)
                if top == runtime and os.path.relpath(path, runtime) in ALLOWED_RUNTIME_FILES:
                    print(f"note: {path} ({os.path.getsize(path)} bytes) is dconf's flag, in RAM")
                    continue
                found.append(path)
    return found


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def session_bus(env, folder):
    """A private session bus that starts no services: gtk-launch announces
    the launch on it (without one GLib would autolaunch a bus that outlives
    the test), and the desktop's own services, such as the accessibility
    bus, are not started on the program's behalf."""
    config = os.path.join(folder, "session-bus.conf")
    with open(config, "w", encoding="utf-8") as f:
        f.write(BUS_CONFIG)
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True, env=env)
    return bus, bus.stdout.readline().strip()


def launch_from_desktop_entry(args, failures):
    """gtk-launch starts the installed entry; its window must appear with the
    app id as its class, from /usr/bin/murkhalls, and close when asked."""
    if not os.environ.get("DISPLAY"):
        failures.append("no DISPLAY: run the package test under xvfb-run, as scripts/test.sh does")
        return
    for tool, package in (("gtk-launch", "libgtk-3-bin"), ("xdotool", "xdotool"), ("xprop", "x11-utils"),
                          ("dbus-daemon", "dbus-daemon")):
        if shutil.which(tool) is None:
            failures.append(f"{tool} is missing (apt-get install {package})")
            return
    try:
        wins = Display()
    except ImportError:
        failures.append("python3-xlib is missing (apt-get install python3-xlib)")
        return
    root, home = private_home()
    env = dict(os.environ, **home)
    bus_folder = tempfile.mkdtemp(prefix="murkhalls-deb-bus-")
    bus, env["DBUS_SESSION_BUS_ADDRESS"] = session_bus(env, bus_folder)
    try:
        run(["gtk-launch", args.app_id], env=env)
        found = installed_program_window(args.app_id, 60)
        if found is None:
            failures.append(f"no window of class {args.app_id} from /usr/bin/murkhalls appeared "
                            "within 60 s of gtk-launch")
            return
        wid, pid, props = found
        print(props, flush=True)
        print(f"window {wid} of /usr/bin/murkhalls (pid {pid}) appeared; closing it", flush=True)
        wins.close(wid)
        if not exited(pid, 15):
            failures.append(f"murkhalls (pid {pid}) did not exit within 15 s of its window being closed")
        for path in written_files(root, home["XDG_RUNTIME_DIR"]):
            failures.append(f"written during the run: {path}")
    finally:
        # Whatever the launch started runs with this test's HOME; nothing else does.
        for pid in started_with_home(home["HOME"]):
            os.kill(pid, signal.SIGTERM)
        bus.terminate()
        bus.wait()
        for folder in (root, home["XDG_RUNTIME_DIR"], bus_folder):
            shutil.rmtree(folder, ignore_errors=True)


def installed_program_window(app_id, seconds):
    """(window, pid, xprop text) of a visible window of class app_id whose
    process runs /usr/bin/murkhalls; other tests' windows may share the class."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", app_id],
                               text=True, capture_output=True)
        for wid in found.stdout.split():
            props = subprocess.run(["xprop", "-id", wid, "WM_CLASS", "_NET_WM_PID", "WM_NAME"],
                                   text=True, capture_output=True).stdout
            if f'"{app_id}"' not in props or "_NET_WM_PID(CARDINAL) = " not in props:
                continue
            pid = int(props.split("_NET_WM_PID(CARDINAL) = ")[1].split()[0])
            try:
                exe = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                continue
            if exe == "/usr/bin/murkhalls":
                return int(wid), pid, props
        time.sleep(0.2)
    return None


def started_with_home(home):
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"HOME={home}".encode() in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def exited(pid, seconds):
    for _ in range(int(seconds * 10)):
        if not os.path.exists(f"/proc/{pid}"):
            return True
        with open(f"/proc/{pid}/stat") as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                return True
        time.sleep(0.1)
    return False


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
    package_files = package_paths(deb)
    before = snapshot(package_files, args.name)
    try:
        # apt-get takes a local file only as a path with a / in it.
        run(["apt-get", *APT_WAIT, "install", "-y", "./" + os.path.basename(deb)], cwd=args.out_dir, env=env)
        status = installed_status(args.name)
        if status != "install ok installed":
            failures.append(f"after install dpkg says {status!r}")
        version = output(["dpkg-query", "--show", "--showformat=${Version}", args.name]).strip()
        if version != args.version:
            failures.append(f"installed version {version!r}")
        for path in sorted(expected_files(args.app_id, args.name)):
            if not os.path.isfile(path):
                failures.append(f"{path} is not on the system after install")
        if not os.access("/usr/bin/murkhalls", os.X_OK):
            failures.append("/usr/bin/murkhalls is not executable")
        if not failures:
            launch_from_desktop_entry(args, failures)
    finally:
        # Not checked here: after a failed install there may be nothing to remove.
        print("+ apt-get purge -y", args.name, flush=True)
        subprocess.run(["apt-get", *APT_WAIT, "purge", "-y", args.name], env=env)
    if installed_status(args.name) not in ("", "unknown ok not-installed"):
        failures.append(f"after the purge dpkg says {installed_status(args.name)!r}")
    after = snapshot(package_files, args.name)
    for path in sorted(after - before):
        if path in TRIGGER_CACHES:
            print(f"note: {path} was made by {TRIGGER_CACHES[path]}, the desktop's cache, not this package's")
        elif owner(path):
            print(f"note: {path} appeared meanwhile with package {owner(path)}, not this one")
        else:
            failures.append(f"{path} is left behind after the purge")
    for path in sorted(before - after):
        failures.append(f"{path} was there before the install and is gone after the purge")
    print(f"compared {len(before)} entries beside the package's {len(package_files)} files before and after")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("step", choices=["build", "contents", "lintian", "install"])
    ap.add_argument("--build-dir")
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--name")
    ap.add_argument("--version")
    ap.add_argument("--description")
    ap.add_argument("--app-id")
    ap.add_argument("--maintainer")
    ap.add_argument("--homepage")
    args = ap.parse_args()
    steps = {"build": build, "contents": contents, "lintian": lintian, "install": install}
    return steps[args.step](args)


if __name__ == "__main__":
    sys.exit(main())
