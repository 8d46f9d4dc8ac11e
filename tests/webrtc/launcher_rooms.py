"""Room windows opened through the launcher, as a user opens them: the built
program's own page, an invite address typed into its join card, the join
button pressed (keyboard and mouse through xdotool, see tests/e2e/launcher_ui.py).

`LauncherRooms(program, work).create_room(slug, server)` (the create card) and
`.open_room(url)` (the join card) return the launcher's status
(line, fingerprint line) and a handle with `close()`,
`processes()` (the PIDs of that window's browser tree) and `folder` (the room's
private directory, which the program must remove once the window is closed).
The program runs as an unprivileged user; a room browser's window is found by
the program's process tree, its folder by the directory name the browser puts
in the window's WM_CLASS (the --app address holds it).
"""
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from launcher_ui import (  # noqa: E402
    LAUNCHER_TITLE, SESSION_TITLE, Failure, Launcher, Windows, as_user, process_tree,
    program_env, wait_for, xdo)
from lifetime import bounded, end_with_parent  # noqa: E402

# Chromium stops painting a window that is wholly covered: each new room window
# is moved along by this much, so a strip of every one stays in sight.
CASCADE = (300, 110)
LIFETIME_S = 150  # the program cannot outlive a broken test
SERVER_FIELD = "https://rooms.quorvane.com"  # the create card's server field at start
ROOM_DIRECTORY = re.compile(r"murkhalls-room-[A-Za-z0-9]+")


def _cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ")
    except OSError:
        return b""


def _parent(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


class LauncherRoom:
    def __init__(self, wins, wid, runtime_dir):
        self.wins = wins
        self.wid = wid
        names = ROOM_DIRECTORY.findall(" ".join(wins.window_class(wid) or ()))
        if len(set(names)) != 1:
            raise Failure(f"room window {wid:#x} names no single room directory in "
                          f"WM_CLASS {wins.window_class(wid)!r}")
        self.folder = os.path.join(runtime_dir, names[0])
        # Chromium rewrites its processes' command lines into one string. A
        # child it has just forked shows the browser's command line until it
        # execs, so the browser is the one whose parent is not such a process.
        deadline = time.monotonic() + 5
        while True:
            candidates = [pid for pid in self.processes()
                          if b"--user-data-dir=" in _cmdline(pid)
                          and b"--type=" not in _cmdline(pid)]
            self.browser_pids = [pid for pid in candidates if _parent(pid) not in candidates]
            if len(self.browser_pids) == 1 or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        if len(self.browser_pids) != 1:
            raise Failure(f"room {names[0]}: browser processes {self.browser_pids}")

    def processes(self):
        """PIDs of this window's browser tree: every process naming its folder, and
        the children of its browser."""
        marker = self.folder.encode()
        found = {pid for pid in map(int, filter(str.isdigit, os.listdir("/proc")))
                 if marker in _cmdline(pid)}
        for browser in getattr(self, "browser_pids", []):
            if os.path.exists(f"/proc/{browser}"):
                found |= process_tree(browser)
        return sorted(pid for pid in found if os.path.exists(f"/proc/{pid}"))

    def close(self):
        """Closes the window as its close button would; the program ends its browser."""
        if self.wid in self.wins.titles():
            self.wins.close(self.wid)
        deadline = time.monotonic() + 15
        while (self.processes() or os.path.exists(self.folder)) and time.monotonic() < deadline:
            time.sleep(0.1)


class LauncherRooms:
    """The program under test, started on demand; its standard error goes to
    work/program.log."""

    def __init__(self, program, work, prefix=(), user_setup=None):
        """prefix: a command the program runs under (as root, before it becomes
        the user); user_setup(env): called once the user's folders exist."""
        self.program = program
        self.work = work
        self.prefix = list(prefix)
        self.user_setup = user_setup
        self.app = None
        self.server_field = SERVER_FIELD  # what the create card's server field holds
        self.invite_field = ""  # what the join card's field holds
        self.slug_field = ""  # what the create card's room name field holds
        self.opened = 0

    def _start(self):
        root = os.path.join(self.work, "program")
        os.mkdir(root)
        self.env, self.dirs = program_env(root)
        if self.user_setup:
            self.user_setup(self.env)
        self.log_path = os.path.join(self.work, "program.log")
        with open(self.log_path, "w", encoding="utf-8") as log:
            self.app = subprocess.Popen(
                bounded(self.prefix + as_user([self.program]), LIFETIME_S), env=self.env,
                cwd=self.dirs["HOME"], stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=end_with_parent)
        self.wins = Windows(self.app.pid)
        self.launcher = Launcher(self.wins, self.wins.await_one(LAUNCHER_TITLE, 60))
        self.launcher.status("Ready", 60)  # the window maps before its page has loaded

    def create_room(self, slug, server):
        """A new room named slug on server (an origin), through the create card."""
        if self.app is None:
            self._start()
        before = set(self.wins.titles())
        self.launcher.create(slug, server, slug_field=self.slug_field)
        self.server_field = server
        self.slug_field = slug
        return self._new_room(before, f"Murkhall — {slug} (E2EE)",
                              "Opened encrypted incognito room: ")

    def open_room(self, url):
        if self.app is None:
            self._start()
        before = set(self.wins.titles())
        self.launcher.join(self.server_field, self.invite_field, url)
        self.invite_field = url
        return self._new_room(before, SESSION_TITLE, "Opened encrypted incognito session.")

    def _new_room(self, before, title, status_prefix):
        new = wait_for(f"a new window titled {title!r}", lambda: [
            w for w, t in self.wins.titles().items() if w not in before and t == title], 30)
        if len(new) != 1:
            raise Failure(f"one button press opened {len(new)} windows")
        status = self.launcher.status(status_prefix)
        self.opened += 1
        xdo("windowmove", new[0], CASCADE[0] * self.opened, CASCADE[1] * self.opened)
        return LauncherRoom(self.wins, new[0], self.dirs["XDG_RUNTIME_DIR"]), status

    def close(self):
        """Closes the launcher window; with no room window left the program must
        end by itself. Returns its exit status (None: it had to be killed)."""
        if self.app is None:
            return 0
        if self.app.poll() is None and self.launcher.wid in self.wins.titles():
            self.wins.close(self.launcher.wid)
        try:
            return self.app.wait(20)
        except subprocess.TimeoutExpired:
            self.app.terminate()
            self.app.wait(10)
            return None
        finally:
            subprocess.run(["rm", "-rf", self.dirs["XDG_RUNTIME_DIR"]], timeout=30)

    def log_text(self):
        if self.app is None:
            return ""
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()
