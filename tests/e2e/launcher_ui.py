"""The launcher driven from outside, as a user would: keyboard and mouse through
xdotool, results read back from X properties and the PRIMARY selection.

Shared by the tests that run the built program (end-to-end, video room).
"""
import os
import subprocess
import sys
import tempfile
import time

try:
    from Xlib import X, Xatom, display as xdisplay, protocol
except ImportError:
    # CMake may pick a python3 that is not Debian's; python3-xlib is pure Python.
    sys.path.append("/usr/lib/python3/dist-packages")
    from Xlib import X, Xatom, display as xdisplay, protocol


LAUNCHER_TITLE = "Murkhalls — Encrypted Multi-Cam Client"
SESSION_TITLE = "Murkhall — Encrypted Session"
PAGE_MARK = "Privacy Guarantee"  # launcher page text outside any field


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=30.0, interval=0.1):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise Failure("timed out after %.0fs waiting for %s" % (timeout, what))


def check(cond, message):
    if not cond:
        raise Failure(message)


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, timeout=30)


def process_tree(pid):
    """pid and all its descendants."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry, encoding="utf-8", errors="replace") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
    tree, grew = {pid}, True
    while grew:
        grew = False
        for child, parent in parents.items():
            if parent in tree and child not in tree:
                tree.add(child)
                grew = True
    return tree


def as_user(argv):
    """Chromium keeps its sandbox only for a user other than root: as root,
    the program runs as an unprivileged user of a user namespace."""
    if os.geteuid() != 0:
        return argv
    return ["unshare", "--user", "--map-user=1000", "--map-group=1000", "--"] + argv


class Windows:
    """Top-level windows of one process and its children (room browsers), read
    from X properties."""

    def __init__(self, pid):
        self.pid = pid
        self.d = xdisplay.Display()
        self.root = self.d.screen().root
        self.NAME = self.d.intern_atom("_NET_WM_NAME")
        self.UTF8 = self.d.intern_atom("UTF8_STRING")
        self.PID = self.d.intern_atom("_NET_WM_PID")
        self.PROTOCOLS = self.d.intern_atom("WM_PROTOCOLS")
        self.DELETE = self.d.intern_atom("WM_DELETE_WINDOW")
        self.PRIMARY = Xatom.PRIMARY

    def titles(self):
        """{window id: caption} of this process's mapped top-level windows."""
        found = {}
        tree = process_tree(self.pid)
        for w in self.root.query_tree().children:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                pid = w.get_full_property(self.PID, Xatom.CARDINAL)
                if not pid or pid.value[0] not in tree:
                    continue
                name = w.get_full_property(self.NAME, self.UTF8)
                if name is None:
                    continue
                value = name.value
                found[w.id] = value.decode("utf-8") if isinstance(value, bytes) else value
            except Exception:
                continue  # window went away while being read
        return found

    def window_class(self, wid):
        """(instance, class) of WM_CLASS, or None."""
        return self.d.create_resource_object("window", wid).get_wm_class()

    def with_title(self, title):
        return sorted(w for w, t in self.titles().items() if t == title)

    def await_one(self, title, timeout=30.0):
        ids = wait_for("a window titled %r (have %r)" % (title, list(self.titles().values())),
                       lambda: self.with_title(title), timeout)
        check(len(ids) == 1, "expected one window titled %r, got %d" % (title, len(ids)))
        return ids[0]

    def clear_primary(self):
        protocol.request.SetSelectionOwner(display=self.d.display, window=X.NONE,
                                           selection=self.PRIMARY, time=X.CurrentTime)
        self.d.sync()

    def close(self, wid):
        """Asks politely, as a window manager's close button would."""
        w = self.d.create_resource_object("window", wid)
        event = protocol.event.ClientMessage(
            window=w, client_type=self.PROTOCOLS,
            data=(32, [self.DELETE, X.CurrentTime, 0, 0, 0]))
        w.send_event(event, event_mask=X.NoEventMask)
        self.d.flush()


class Launcher:
    def __init__(self, wins, wid):
        self.wins = wins
        self.wid = wid
        self.clicks = 0

    def _click_margin(self):
        # A click in the page margin hits nothing focusable, so Tab starts at the first field.
        # Alternate spots: two quick clicks on one spot would make a double click.
        self.clicks += 1
        xdo("mousemove", "--window", self.wid, 12 + 40 * (self.clicks % 2), 12, "click", 1)

    def _select_all_text(self, *keys, settle=1.5):
        """keys, select-all, then PRIMARY's text; "" if nothing claimed it within settle
        seconds (an empty field claims nothing)."""
        # Cleared before the keys: Tab into a field already selects its text, and a
        # select-all that changes nothing claims nothing.
        self.wins.clear_primary()
        xdo("key", *keys, "ctrl+a")
        deadline = time.monotonic() + settle
        while True:
            r = subprocess.run(["xclip", "-o", "-selection", "primary"],
                               capture_output=True, timeout=10)
            if r.returncode == 0 and r.stdout:
                return r.stdout.decode("utf-8", "replace")
            if time.monotonic() > deadline:
                return ""
            time.sleep(0.05)

    def page_text(self):
        """Rendered page text via PRIMARY after select-all (input values are not part of it)."""
        xdo("windowraise", self.wid)
        xdo("windowfocus", "--sync", self.wid)
        self._click_margin()
        return self._select_all_text()

    def focus_page(self):
        # Keys sent right after X focus moves can arrive before the page has focus;
        # a select-all that shows up in PRIMARY proves the page takes keys now.
        wait_for("the launcher page to take keys",
                 lambda: PAGE_MARK in self.page_text(), 20, 0.2)
        self._click_margin()

    def tab_until(self, value, max_tabs=8):
        """Tabs from the page start until the focused field holds value (checked after each Tab)."""
        self.focus_page()
        seen = []
        for _ in range(max_tabs):
            seen.append(self._select_all_text("Tab"))
            if seen[-1] == value:
                return
        raise Failure("no field holding %r within %d Tabs; saw %r"
                      % (value, max_tabs, [v[:40] for v in seen]))

    def tab_on(self, value):
        """One Tab; the newly focused field must hold value (None: a button or the select,
        where select-all takes the page text instead)."""
        got = self._select_all_text("Tab")
        ok = PAGE_MARK in got if value is None else got == value
        check(ok, "after Tab the focus holds %r, want %r" % (got[:60], value or "no text field"))

    def field_text(self):
        """Value of the focused field, read back through PRIMARY after select-all."""
        return self._select_all_text()

    def replace_text(self, text):
        xdo("key", "ctrl+a", "BackSpace")
        if text:
            xdo("type", "--delay", 15, text)
            # Proves the keystrokes reached the intended field before a button is pressed.
            wait_for("the field to hold %r" % text, lambda: self.field_text() == text, 10, 0.2)

    def create(self, slug, server, tier_steps=0, slug_field=""):
        """Types slug into the create card, moves the tier select down tier_steps, puts
        server in the server field and presses the create button. slug_field is what
        the slug field holds now (the field keeps the last room's name)."""
        self.tab_until(slug_field)  # the slug field comes first
        self.replace_text(slug)
        xdo("key", "Tab", *["Down"] * tier_steps)
        check(PAGE_MARK not in self._select_all_text("Tab"), "the server field did not take focus")
        self.replace_text(server)
        self.tab_on(None)  # the create button
        xdo("key", "Return")

    def join(self, server_field, invite_field, invite):
        """Types invite into the join card and presses its button. Tabs are counted from
        the server field, found by what it holds; invite_field is what the invite field
        holds now."""
        self.tab_until(server_field)
        self.tab_on(None)  # the create button
        self.tab_on(invite_field)
        self.replace_text(invite)
        self.tab_on(None)  # the join button
        xdo("key", "Return")

    def status(self, expect_prefix, timeout=20.0):
        """(status line, fingerprint line) once the status line starts with expect_prefix."""
        seen = {"lines": []}

        def probe():
            lines = [l.strip() for l in self.page_text().splitlines() if l.strip()]
            seen["lines"] = lines[-2:]
            # Status bar is the last block: status text, then the (maybe empty) fingerprint box.
            for i in (len(lines) - 1, len(lines) - 2):
                if i >= 0 and lines[i].startswith(expect_prefix):
                    return (lines[i], lines[i + 1] if i + 1 < len(lines) else "")
            return None

        try:
            return wait_for("status starting %r" % expect_prefix, probe, timeout, 0.3)
        except Failure as e:
            raise Failure("%s; page ends with %r" % (e, seen["lines"]))


RUNTIME_DIRS = []


def program_env(root):
    dirs = {k: os.path.join(root, k.lower()) for k in (
        "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
        "XDG_STATE_HOME", "TMPDIR")}
    for path in dirs.values():
        os.mkdir(path, 0o700)
    # Short, as /run/user/UID is: the room browser's sockets live in it.
    dirs["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="mh-run-", dir="/tmp")
    RUNTIME_DIRS.append(dirs["XDG_RUNTIME_DIR"])
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.pop("WAYLAND_DISPLAY", None)
    env.update(dirs)
    env["GDK_BACKEND"] = "x11"
    return env, dirs


def leftovers(dirs):
    found = []
    for path in dirs.values():
        for base, subdirs, files in os.walk(path):
            found += [os.path.join(base, n) for n in files + subdirs]
    return found
