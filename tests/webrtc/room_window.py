"""One room window: a private Debian Chromium instance showing a room address.

`ChromiumRooms.open_room(url)` is the one place that starts a room window, so
a test can open rooms through the launcher instead by swapping in an object
with the same `open_room(url)`, returning a handle with `close()`,
`processes()` (the PIDs of that window's browser tree) and `folder` (its
private directory, gone once closed). Until then it starts Chromium the way
the launcher does: the binary itself (not the wrapper, which adds flags from
/etc/chromium.d), its own profile in a fresh 0700 folder with HOME, XDG and
TMPDIR pointed inside it, the sandbox on, and run as an unprivileged user in a
user namespace because Chromium refuses to sandbox as root. The fake camera
flags are for tests only, and the key still travels in --app=URL here.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time

from lifetime import bounded, end_with_parent

CHROMIUM = "/usr/lib/chromium/chromium"
LIFETIME_S = 150  # a window cannot outlive a broken test
USER = ["unshare", "--user", "--map-user=1000", "--map-group=1000", "--"]
FLAGS = [
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-features=NetworkTimeServiceQuerying",
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
]


class RoomWindow:
    def __init__(self, proc, folder, log_path):
        self.proc = proc
        self.folder = folder
        self.log_path = log_path

    def processes(self):
        """PIDs of this window's browser tree (every process naming its folder)."""
        marker = self.folder.encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if marker in f.read():
                        found.append(int(pid))
            except OSError:
                pass
        return found

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        deadline = time.monotonic() + 10
        while self.processes() and time.monotonic() < deadline:
            time.sleep(0.1)
        shutil.rmtree(self.folder, ignore_errors=True)


class ChromiumRooms:
    """Opens room windows side by side; each window's browser log goes to log_dir."""

    SIZE = (620, 420)

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.opened = 0

    def open_room(self, url):
        position = (self.opened * (self.SIZE[0] + 20), 0)
        self.opened += 1
        return _start_chromium(url, self.log_dir, position, self.SIZE)


def _start_chromium(url, log_dir, position, size):
    folder = tempfile.mkdtemp(prefix="murkhalls-room-")  # 0700
    env = {
        "PATH": "/usr/bin:/bin",
        "DISPLAY": os.environ["DISPLAY"],
        "HOME": folder,
        "XDG_CONFIG_HOME": os.path.join(folder, "config"),
        "XDG_CACHE_HOME": os.path.join(folder, "cache"),
        "TMPDIR": os.path.join(folder, "tmp"),
    }
    if "XAUTHORITY" in os.environ:
        env["XAUTHORITY"] = os.environ["XAUTHORITY"]
    os.mkdir(env["TMPDIR"], 0o700)
    log_path = os.path.join(log_dir, os.path.basename(folder) + ".log")
    argv = bounded([*USER, CHROMIUM, "--user-data-dir=" + os.path.join(folder, "profile"),
                    *FLAGS, "--window-position=%d,%d" % position,
                    "--window-size=%d,%d" % size, "--app=" + url], LIFETIME_S)
    with open(log_path, "w", encoding="utf-8") as log:
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True,
                                preexec_fn=end_with_parent)
    return RoomWindow(proc, folder, log_path)
