#!/usr/bin/env python3
"""Black-box run of the built launcher under the X server named by DISPLAY.

usage: e2e_test.py MURKHALLS_BINARY --label FINGERPRINT_LABEL

Driven only with keyboard and mouse (xdotool); results are read from outside:
window captions (X properties), the loopback room server's log and reports,
and the launcher's status text through the PRIMARY selection after select-all.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

try:
    from Xlib import X, Xatom, display as xdisplay, protocol
except ImportError:
    # CMake may pick a python3 that is not Debian's; python3-xlib is pure Python.
    sys.path.append("/usr/lib/python3/dist-packages")
    from Xlib import X, Xatom, display as xdisplay, protocol

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER_TITLE = "Murkhalls — Encrypted Multi-Cam Client"
SESSION_TITLE = "Murkhall — Encrypted Session"
PAGE_MARK = "Privacy Guarantee"  # launcher page text outside any field
FP_RE = re.compile(r"^Key Fingerprint: ([0-9A-F]{2}(?:-[0-9A-F]{2}){5})$")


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


def reference_fingerprint(label, slug, passphrase):
    digest = hashlib.sha256((label + slug + ":" + passphrase).encode("utf-8")).digest()
    return "-".join("%02X" % b for b in digest[:6])


def fetch_reports(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/reports" % port, timeout=10) as r:
        return json.load(r)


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


def scenario_no_display(binary, root):
    os.mkdir(os.path.join(root, "nodisplay"))
    env, _ = program_env(os.path.join(root, "nodisplay"))
    env.pop("DISPLAY", None)
    r = subprocess.run([binary], env=env, capture_output=True, timeout=60)
    stderr = r.stderr.decode("utf-8", "replace")
    check(r.returncode == 101, "without DISPLAY: exit %d, want 101; stderr %r" % (r.returncode, stderr))
    check(stderr.startswith("error running Murkhalls desktop client: "),
          "without DISPLAY: stderr %r" % stderr)
    print("ok (e) no display: exit 101, %r" % stderr.strip()[:100])


def run(binary, label):
    for tool in ("xdotool", "xclip"):
        check(shutil.which(tool), "%s is not installed (scripts/install-deps.sh)" % tool)
    check(os.environ.get("DISPLAY"), "DISPLAY is not set; run under xvfb-run")
    root = tempfile.mkdtemp(prefix="murkhalls-e2e-")
    procs = []
    try:
        scenario_no_display(binary, root)

        # Room server: its files live outside the program's directories.
        server_dir = os.path.join(root, "server")
        os.mkdir(server_dir)
        log_path = os.path.join(server_dir, "requests.log")
        server = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "room_server.py"), "--port", "0",
             "--label", label, "--log", log_path,
             "--reports", os.path.join(server_dir, "reports.jsonl")],
            stdout=subprocess.PIPE, text=True)
        procs.append(server)
        m = re.match(r"listening on http://127\.0\.0\.1:(\d+)", server.stdout.readline())
        check(m, "room server did not start")
        port = int(m.group(1))
        origin = "http://127.0.0.1:%d" % port

        prog_root = os.path.join(root, "program")
        os.mkdir(prog_root)
        env, dirs = program_env(prog_root)
        app = subprocess.Popen(as_user([binary]), env=env, cwd=dirs["HOME"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        procs.append(app)
        wins = Windows(app.pid)
        launcher = Launcher(wins, wins.await_one(LAUNCHER_TITLE, 60))
        launcher.status("Ready", 60)  # the window maps before its page has loaded

        # (a) create a room on the loopback server.
        slug = "e2e-%d" % os.getpid()
        tier = "extra"
        launcher.tab_until("")  # the empty slug field comes first
        launcher.replace_text(slug)
        xdo("key", "Tab", "Down")  # tier: basic -> extra
        check(PAGE_MARK not in launcher._select_all_text("Tab"),
              "the server field did not take focus")
        launcher.replace_text(origin)
        launcher.tab_on(None)
        xdo("key", "Return")
        room_title = "Murkhall — %s (E2EE)" % slug
        room_wid = wins.await_one(room_title)
        reports = wait_for("the room page's report", lambda: fetch_reports(port), 30)
        rep = reports[0]
        check(rep["slug"] == slug and rep["tier"] == tier,
              "room page saw slug %r tier %r" % (rep["slug"], rep["tier"]))
        passphrase = rep["passphrase"] or ""
        check(re.fullmatch(r"[A-Za-z0-9]{24}", passphrase), "passphrase %r" % passphrase)
        check(rep["fingerprint"] == reference_fingerprint(label, slug, passphrase),
              "page fingerprint %r, reference %r (%s)" % (
                  rep["fingerprint"], reference_fingerprint(label, slug, passphrase),
                  rep["fingerprintError"]))
        status, fp_line = launcher.status("Opened encrypted incognito room: ")
        check(status == "Opened encrypted incognito room: " + slug, "status %r" % status)
        m = FP_RE.match(fp_line)
        check(m, "fingerprint box %r" % fp_line)
        check(m.group(1) == rep["fingerprint"],
              "launcher shows %s, room page computed %s" % (m.group(1), rep["fingerprint"]))
        check(not rep["bridge"], "the room page has a bridge object")
        for name in ("create_encrypted_room", "open_room_window", "shell|app_name"):
            # Posted by hand, without the call key: no answer, nothing done.
            call = rep["calls"].get(name)
            check(call is None or (call.get("ok") is None and call.get("reply") is None),
                  "call %s from the room page: %r" % (name, call))
        with open(log_path, encoding="utf-8") as f:
            log = f.read()
        check("GET /murkhalls/%s?tier=%s " % (slug, tier) in log, "server log: %r" % log)
        check(passphrase not in log, "the passphrase reached the server log: %r" % log)
        check(len(wins.with_title(room_title)) == 1, "bridge calls opened extra windows")
        print("ok (a) create: %r, fingerprint %s, no bridge in the room, key kept from server"
              % (room_title, m.group(1)))

        # (b) joins. The invite is pasted from the clipboard, padded with blanks.
        invite = "%s/murkhalls/%s?tier=%s#key=%s" % (origin, slug, tier, passphrase)
        clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        procs.append(clip)
        clip.stdin.write(("  \n " + invite + " \n  ").encode())
        clip.stdin.close()
        launcher.tab_until(origin)
        launcher.tab_on(None)
        launcher.tab_on("")
        xdo("key", "ctrl+a", "BackSpace", "ctrl+v")
        # Pasting fetches the clipboard asynchronously; poll until the text is in.
        invite_field = wait_for("the pasted invite in the field",
                                lambda: launcher.field_text(), 10, 0.2)
        check(invite_field.strip() == invite, "pasted field holds %r" % invite_field)
        launcher.tab_on(None)
        xdo("key", "Return")
        session_wid = wins.await_one(SESSION_TITLE)
        status, _ = launcher.status("Opened encrypted incognito session.")
        wait_for("the joined room's report", lambda: len(fetch_reports(port)) >= 2, 30)
        joined = fetch_reports(port)[1]
        check(joined["slug"] == slug and joined["passphrase"] == passphrase
              and joined["fingerprint"] == rep["fingerprint"],
              "joined page saw %r" % {k: joined[k] for k in ("slug", "passphrase", "fingerprint")})
        print("ok (b) join pasted invite: %r opened, same fingerprint" % SESSION_TITLE)

        refusals = [
            ("", "Paste an encrypted invite URL first."),
            ("http://localhost:%d/murkhalls/%s?tier=basic#key=%s" % (port, slug, passphrase),
             "Error: Only HTTPS Murkhall servers are permitted."),
            ("murkhalls/%s#key=%s" % (slug, passphrase),
             "Error: Invalid room URL: relative URL without a base"),
        ]
        for text, want in refusals:
            before = wins.titles()
            launcher.tab_until(origin)
            launcher.tab_on(None)
            launcher.tab_on(invite_field)
            launcher.replace_text(text)
            invite_field = text
            launcher.tab_on(None)
            xdo("key", "Return")
            status, _ = launcher.status(want[:12])
            check(status == want, "join %r: status %r, want %r" % (text, status, want))
            # The status is written after the refusal, so a window would already be there.
            check(wins.titles() == before, "join %r changed the windows: %r" % (
                text, wins.titles()))
            print("ok (b) join %r refused: %r, no window" % (text, status))
        with open(log_path, encoding="utf-8") as f:
            log = f.read()
        check(passphrase not in log, "the passphrase reached the server log")
        check(log.count("GET /murkhalls/") == 2, "room page loads: %r" % log)

        # (c) closing the launcher leaves the rooms running; closing them ends the program.
        wins.close(launcher.wid)
        wait_for("the launcher window to go", lambda: launcher.wid not in wins.titles(), 20)
        time.sleep(1.0)  # a wrongly exiting process needs a moment to do so
        check(app.poll() is None, "program exited (%s) with room windows open" % app.poll())
        check(set(wins.titles()) == {room_wid, session_wid},
              "windows after closing the launcher: %r" % wins.titles())
        wins.close(room_wid)
        wait_for("the room window to go", lambda: room_wid not in wins.titles(), 20)
        check(app.poll() is None, "program exited with a room window open")
        wins.close(session_wid)
        try:
            rc = app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("program still running after its last window closed")
        stderr = app.stderr.read().decode("utf-8", "replace")
        check(rc == 0, "exit status %d after the last window closed; stderr %r" % (rc, stderr[-2000:]))
        print("ok (c) launcher closed first: program lived on; last window closed: exit 0")

        # (d) nothing left on disk in the program's home, XDG and temp directories.
        left = leftovers(dirs)
        check(not left, "files left behind: %r" % left)
        print("ok (d) no files under HOME, XDG_* and TMPDIR")
    except Failure:
        shot = os.environ.get("E2E_SCREENSHOT")
        if shot:  # for a person looking into a failure
            subprocess.run(["import", "-window", "root", shot], timeout=30)
        for p in procs:
            if p.poll() is None and p.stderr is not None and p.args[-1:] == [binary]:
                p.kill()
                print("program's standard error:\n" + p.stderr.read().decode("utf-8", "replace")[-3000:])
        raise
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.kill()
                p.wait(timeout=10)
        shutil.rmtree(root, ignore_errors=True)
        for runtime in RUNTIME_DIRS:
            shutil.rmtree(runtime, ignore_errors=True)
    check(not os.path.exists(root), "could not remove %s" % root)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--label", required=True, help="MURKHALLS_FINGERPRINT_LABEL of the build")
    args = parser.parse_args()
    try:
        run(os.path.abspath(args.binary), args.label)
    except Failure as e:
        print("FAIL: %s" % e, file=sys.stderr)
        return 1
    print("all e2e scenarios passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
