#!/usr/bin/env python3
"""A room window with no way out, tried as an attacker would: hostile pages on a
loopback server (http, and https under a CA the test makes), real keys and
clicks with xdotool into the room window, a census of processes and X windows
after each attempt, and scans of every file the room browser can write.

    lockdown_test.py --driver build/tests/room_browsers/room_browsers_driver [-k NAME]

Runs the way room_browsers_test.py does (xvfb-run, an unprivileged user in a
loopback-only network namespace); each case is its own ctest entry.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import room_browsers_test as rb  # noqa: E402
from room_page_server import REPORT_SCRIPT, RoomPageServer  # noqa: E402


def page(body_script, body=""):
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Hostile</title>"
            "<link rel='icon' href='data:,'>" + REPORT_SCRIPT + "</head>"
            "<body style='margin:0'>" + body + "<script>" + body_script + "</script></body></html>")


# A page-wide target: the test's click lands on it wherever the window is.
CLICK_AREA = "<div id='area' style='position:fixed;inset:0;background:#fff'>click</div>"

PAGES = {
    # A link to ?to=<address> over the whole page.
    "/hostile/link": page("""
const a = document.createElement('a'); a.href = new URLSearchParams(location.search).get('to');
a.style = 'position:fixed;inset:0;display:block;background:#fff'; a.textContent = 'link';
document.body.append(a);
addEventListener('load', () => report({ kind: 'ready' }));"""),
    # Each click asks for the picker named by ?which=; the page reports how it ended.
    "/hostile/picker": page("""
const which = new URLSearchParams(location.search).get('which');
const ended = (how) => report({ kind: 'picker', which, how });
area.addEventListener('click', () => {
  if (which === 'input') {
    const input = document.createElement('input'); input.type = 'file';
    input.addEventListener('cancel', () => ended('cancel'));
    input.addEventListener('change', () => ended('chosen'));
    document.body.append(input); input.click();
  } else {
    const ask = which === 'save' ? window.showSaveFilePicker({ suggestedName: 'murk-saved.txt' })
                                 : window.showDirectoryPicker();
    ask.then(() => ended('chosen'), (e) => ended('rejected: ' + e.name));
  }
});
addEventListener('load', () => report({ kind: 'ready' }));""", CLICK_AREA),
    # window.print() on a click: how long it held the page.
    "/hostile/print": page("""
area.addEventListener('click', () => {
  const t0 = performance.now(); window.print(); report({ kind: 'print', ms: performance.now() - t0 });
});
addEventListener('load', () => report({ kind: 'ready' }));""", CLICK_AREA),
    # Asks for sound: a microphone and a playing tone.
    "/hostile/audio": page("""
const tone = new AudioContext(); const o = tone.createOscillator(); o.connect(tone.destination); o.start();
navigator.mediaDevices.getUserMedia({ audio: true }).catch(() => {});
addEventListener('load', () => setTimeout(() => report({ kind: 'ready', audio: tone.state }), 500));"""),
}

FAKE_OPENERS = ("xdg-open", "xdg-email", "xdg-mime", "gio", "kde-open", "exo-open", "gnome-open")


class LockdownContext(rb.Context):
    """A fresh user: HOME with files of its own, a PATH whose URL openers record being run."""

    def __init__(self, driver_path, tls=False):
        super().__init__(driver_path)
        self.server.stop()
        self.ca = None
        certificates = None
        if tls:
            self.ca, certificates = make_certificates(self.base)
        self.server = RoomPageServer(pages=PAGES, tls=certificates).start()
        self.opened_marker = os.path.join(self.base, "openers-run")
        tools = os.path.join(self.base, "bin")
        os.mkdir(tools)
        for name in FAKE_OPENERS:
            path = os.path.join(tools, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"$0 $*\" >> %s\n" % self.opened_marker)
            os.chmod(path, 0o755)
        self.env["PATH"] = tools + ":" + self.env["PATH"]
        with open(os.path.join(self.env["HOME"], "notes.txt"), "w") as f:
            f.write("the user's own file\n")
        os.makedirs(os.path.join(self.env["XDG_DATA_HOME"], "applications"))
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")

    def openers_run(self):
        if not os.path.exists(self.opened_marker):
            return []
        with open(self.opened_marker) as f:
            return f.read().splitlines()

    def user_places(self):
        return [self.env[k] for k in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                      "XDG_STATE_HOME", "TMPDIR")]


def make_certificates(base):
    """A CA of the test's own, a server certificate for 127.0.0.1 under it, and the CA trusted
    in the user's NSS database ($XDG_DATA_HOME/pki/nssdb)."""
    d = os.path.join(base, "tls")
    os.mkdir(d)
    run = lambda *a: subprocess.run(a, cwd=d, check=True, capture_output=True)  # noqa: E731
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=Murkhalls test CA", "-addext", "basicConstraints=critical,CA:true",
        "-addext", "keyUsage=critical,keyCertSign")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=127.0.0.1")
    with open(os.path.join(d, "ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:false\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext")
    return os.path.join(d, "ca.pem"), (os.path.join(d, "server.pem"), os.path.join(d, "server.key"))


def trust_in_user_nssdb(ctx):
    db = os.path.join(ctx.env["XDG_DATA_HOME"], "pki", "nssdb")
    os.makedirs(db, mode=0o700)
    subprocess.run(["certutil", "-d", "sql:" + db, "-N", "--empty-password"], check=True, capture_output=True)
    subprocess.run(["certutil", "-d", "sql:" + db, "-A", "-n", "murkhalls-test-ca", "-t", "C,,", "-i", ctx.ca],
                   check=True, capture_output=True)


def snapshot(places):
    """path -> (size, mtime, sha256) of every file and folder under places."""
    out = {}
    for top in places:
        for path in [top] + rb.tree_files(top):
            st = os.lstat(path)
            digest = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            out[path] = (st.st_size if digest else None, st.st_mtime_ns if digest else None, digest)
    return out


def files_with(text, places):
    needle = text.encode()
    found = []
    for top in places:
        for path in rb.tree_files(top):
            if os.path.isfile(path) and not os.path.islink(path):
                try:
                    with open(path, "rb") as f:
                        if needle in f.read():
                            found.append(path)
                except OSError:
                    pass
    return found


class Room:
    """One room window opened on a page, with the census taken once it showed."""

    def __init__(self, ctx, d, path, key=None):
        self.ctx, self.d = ctx, d
        self.key = key or rb.new_key()
        self.url = "%s%s#key=%s" % (ctx.server.origin, path, self.key)
        self.opened = d.open(rb.label(), self.url)
        assert self.opened["error"] is None, self.opened
        self.pid, self.dir = self.opened["pid"], self.opened["dir"]
        self.window = rb.room_window(self.pid)
        self.before = self.census()

    def tree(self):
        return set(rb.process_tree(self.d.pid, groups=(self.pid,))) | set(rb.processes_mentioning(self.dir))

    def census(self):
        """What an attempt could have started: X windows of the browser, renderers, other processes."""
        tree = self.tree()
        renderers = [p for p in tree if b"--type=renderer" in (rb.proc_read(p, "cmdline") or b"")]
        # Whatever the browser starts inherits its environment, which names this test's folders;
        # that is how a program it started is found after it left the browser's tree.
        me = set(rb.descendants(os.getpid()))
        mark = self.ctx.base.encode()
        outside = {p for p in rb.all_pids()
                   if p not in tree and p not in me and mark in (rb.proc_read(p, "environ") or b"")}
        # Windows a user could use: mapped, and not the browser's own bubbles and menus
        # (override-redirect; hovering a link shows its address in one).
        return {"windows": len(rb.mapped_windows()), "renderers": len(renderers), "outside": outside}

    def focus(self):
        for how in ("windowactivate", "windowfocus"):
            subprocess.run(["xdotool", how, "--sync", str(self.window)], capture_output=True)

    def click(self):
        self.focus()
        subprocess.run(["xdotool", "mousemove", "--window", str(self.window), "600", "400", "click", "1"],
                       capture_output=True)

    def click_until(self, kind, timeout=5):
        """Clicks until the page reports `kind` (a click can land before the window takes input)."""
        for _ in range(3):
            self.click()
            report = self.ctx.server.wait_report(lambda r: r.get("kind") == kind, timeout)
            if report:
                return report
        return None

    def press(self, keys):
        self.focus()
        subprocess.run(["xdotool", "key", "--window", str(self.window), keys], capture_output=True)

    def nothing_new(self, settle=2.5, renderers=True):
        """Waits for anything an attempt starts to show (a window maps and paints within about a second);
        returns what did. `renderers`: count new renderers too (developer tools and source views
        run in one of their own)."""
        time.sleep(settle)
        now = self.census()
        new = []
        if now["windows"] > self.before["windows"]:
            new.append("%d more X window(s)" % (now["windows"] - self.before["windows"]))
        if renderers and now["renderers"] > self.before["renderers"]:
            new.append("%d more renderer(s)" % (now["renderers"] - self.before["renderers"]))
        started = [p for p in now["outside"] - self.before["outside"] if rb.alive(p)]
        if started:
            new.append("processes outside the browser: %s" % [
                (rb.proc_read(p, "cmdline") or b"").replace(b"\0", b" ")[:80] for p in started])
        if self.ctx.openers_run():
            new.append("URL openers run: %s" % self.ctx.openers_run())
        return new


def ready(ctx, timeout=20):
    assert ctx.server.wait_report(lambda r: r.get("kind") == "ready", timeout), "the page did not load"


# ---------------------------------------------------------------- cases

def test_https_room_writes_nothing_under_home_and_honours_the_users_ca():
    """An https room, for a user who trusts the test's CA in their own NSS database and for one
    who has no database: the first loads (the user's certificates apply), and for neither does
    any file or folder under HOME or XDG appear or change."""
    for users_db in (True, False):
        ctx = LockdownContext(DRIVER, tls=True)
        try:
            if users_db:
                trust_in_user_nssdb(ctx)
            before = snapshot(ctx.user_places())
            d = ctx.driver()
            try:
                room = Room(ctx, d, "/hostile/picker?which=input")
                if users_db:
                    ready(ctx)
                    room.click_until("picker")  # a file dialog, where one opens, made ~/.local/share
                else:
                    # Either the user's or the room's: the browser has opened a database.
                    places = [ctx.env["XDG_DATA_HOME"], os.path.join(room.dir, "data")]
                    assert rb.wait_until(lambda: any(os.path.exists(os.path.join(p, "pki", "nssdb", "cert9.db"))
                                                     for p in places), 15), "no certificate database opened"
            finally:
                d.quit()
            after = snapshot(ctx.user_places())
            changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p)
                             and not (os.path.isdir(p) and p in before and p in after))
            assert not changed, (users_db, changed)
            assert not ctx.ours_in_runtime()
        finally:
            ctx.close()


def test_external_schemes_start_no_program():
    """A click on a mailto:, an unknown-scheme and a murkhalls: link, then Enter (accepting any
    "Open xdg-open?" question): no program starts, no window opens, the page stays."""
    failures = []
    for target in ("mailto:someone@example.invalid", "web+murk:join", "murkhalls:open"):
        ctx = LockdownContext(DRIVER)
        d = ctx.driver()
        try:
            room = Room(ctx, d, "/hostile/link?to=" + target)
            ready(ctx)
            room.click()
            time.sleep(1)
            room.press("Return")
            # The blocked page a refused link leaves may get a renderer of its own: not a program.
            new = room.nothing_new(renderers=False)
            if new:
                failures.append((target, new))
        finally:
            d.quit()
            ctx.close()
    assert not failures, failures


def test_only_its_own_origin():
    """A link (clicked) and a script navigation to another origin on loopback (another port, and
    the same port under another host name): the other server is never asked, and the room's own
    pages still load."""
    ctx = LockdownContext(DRIVER)
    other = RoomPageServer().start()
    try:
        d = ctx.driver()
        try:
            for target in (other.origin + "/murkhalls/away",
                           "http://localhost:%d/murkhalls/away" % ctx.server.port):
                ctx.server.reports.clear()
                room = Room(ctx, d, "/hostile/link?to=" + target)
                ready(ctx)
                room.click()
                time.sleep(2)
                d.send(cmd="close", label=room.opened["label"])
                d.wait("closed", room.opened["label"], 15)
            assert not other.requests, other.requests
            assert not [r for r in ctx.server.requests if r["host"].startswith("localhost")], ctx.server.requests
            own = Room(ctx, d, "/murkhalls/room?tier=basic")
            assert ctx.server.wait_report(lambda r: r.get("kind") == "room" and own.key in r["href"], 40)
        finally:
            d.quit()
    finally:
        other.stop()
        ctx.close()


def test_file_pickers_open_no_dialog():
    """showSaveFilePicker, showDirectoryPicker and <input type=file> on a click: the page hears at
    once that nothing was chosen, and no dialog window opens."""
    failures = []
    for which in ("save", "directory", "input"):
        ctx = LockdownContext(DRIVER)
        d = ctx.driver()
        try:
            room = Room(ctx, d, "/hostile/picker?which=" + which)
            ready(ctx)
            ended = room.click_until("picker")
            new = room.nothing_new(settle=0.5)
            if not ended or ended["how"] == "chosen" or new:
                failures.append((which, ended and ended["how"], new))
            room.press("Escape")
        finally:
            d.quit()
            ctx.close()
        rb.RESULTS["picker %s: the page heard" % which] = ended and ended["how"]
    assert not failures, failures


def test_printing_opens_nothing():
    """window.print() on a click returns at once; Ctrl+P opens no print preview (no window, no
    renderer for it)."""
    ctx = LockdownContext(DRIVER)
    d = ctx.driver()
    try:
        room = Room(ctx, d, "/hostile/print")
        ready(ctx)
        printed = room.click_until("print")
        assert printed, "window.print() held the page (a print preview is open)"
        rb.RESULTS["window.print() returned after (ms)"] = round(printed["ms"])
        room.press("Escape")
        room.press("ctrl+p")
        new = room.nothing_new()
        assert not new, new
    finally:
        d.quit()
        ctx.close()


def test_browser_keys_open_nothing():
    """F12, Ctrl+Shift+I/J/C, Ctrl+U: no devtools, source or other window opens,
    and the room page stays where it was."""
    failures = []
    ctx = LockdownContext(DRIVER)
    d = ctx.driver()
    try:
        room = Room(ctx, d, "/murkhalls/room?tier=basic")
        assert ctx.server.wait_report(lambda r: r.get("kind") == "room", 40)
        # Ctrl+H, Ctrl+J and Ctrl+Shift+N (another incognito window) open a window of their own that
        # the profile can only empty ("This page is blocked"); the window holder closes such
        # windows, and its own test shows it.
        for keys in ("F12", "ctrl+shift+i", "ctrl+shift+j", "ctrl+shift+c", "ctrl+u"):
            room.press(keys)
            new = room.nothing_new()
            if new:
                failures.append((keys, new))
            room.press("Escape")  # a "not allowed" notice, where the browser shows one
            room.before = room.census()
        assert rb.alive(room.pid) and rb.x_caption(room.window) == rb.TITLE
    finally:
        d.quit()
        ctx.close()
    assert not failures, failures


def test_key_in_no_file_while_the_room_is_open():
    """The key is in no file the browser can write: the room's folder, HOME, XDG, TMPDIR and
    /dev/shm, scanned while the room is open, after its page ran, and after a reload (F5)."""
    ctx = LockdownContext(DRIVER)
    d = ctx.driver()
    try:
        room = Room(ctx, d, "/murkhalls/room?tier=basic")
        places = [room.dir, "/dev/shm"] + ctx.user_places()
        scans, found = 0, []
        assert ctx.server.wait_report(lambda r: r.get("kind") == "room", 40)
        for step in ("shown", "reload"):
            if step == "reload":
                count = len(ctx.server.reports)
                room.press("F5")
                assert rb.wait_until(lambda: len(ctx.server.reports) > count, 15), "no reload"
            deadline = time.time() + 6  # the browser writes its session and history records within seconds
            while time.time() < deadline:
                found += files_with(room.key, places)
                scans += 1
                time.sleep(0.3)
        rb.RESULTS["key scans of every writable place while open"] = scans
        assert not found, sorted(set(found))
    finally:
        d.quit()
        ctx.close()


def test_runtime_dir_left_clean_after_audio():
    """A room that plays sound and asks for the microphone: after it closes, the user's runtime
    directory holds exactly what it held before (no pulse/, no dconf/)."""
    ctx = LockdownContext(DRIVER)
    run = ctx.env["XDG_RUNTIME_DIR"]
    d = ctx.driver("--flag", "--use-fake-device-for-media-stream")
    try:
        before = sorted(rb.tree_files(run))
        room = Room(ctx, d, "/hostile/audio")
        ready(ctx)
        d.send(cmd="close", label=room.opened["label"])
        d.wait("closed", room.opened["label"], 15)
        after = sorted(rb.tree_files(run))
        assert after == before, sorted(set(after) - set(before))
    finally:
        d.quit()
        ctx.close()


def test_non_utf8_runtime_path_refused():
    """XDG_RUNTIME_DIR with bytes that are not UTF-8: the room is refused with one plain line,
    the program goes on, and nothing is left there."""
    ctx = LockdownContext(DRIVER)
    try:
        bad = os.path.join(ctx.base.encode(), b"run-\xff\xfe")
        os.mkdir(bad, 0o700)
        env = {k.encode(): v.encode() for k, v in ctx.env.items()}
        env[b"XDG_RUNTIME_DIR"] = bad
        d = rb.Driver(DRIVER, env)
        try:
            o = d.open(rb.label(), ctx.server.origin + "/murkhalls/x#key=" + rb.new_key())
            assert o["error"] and "not UTF-8" in o["error"] and "\n" not in o["error"], o
            d.send(cmd="count")
            assert d.wait("count")["open"] == 0
        finally:
            d.quit()
        assert not os.listdir(bad), os.listdir(bad)
    finally:
        ctx.close()


TESTS = [test_https_room_writes_nothing_under_home_and_honours_the_users_ca,
         test_external_schemes_start_no_program, test_only_its_own_origin, test_file_pickers_open_no_dialog, test_printing_opens_nothing,
         test_browser_keys_open_nothing, test_key_in_no_file_while_the_room_is_open,
         test_runtime_dir_left_clean_after_audio, test_non_utf8_runtime_path_refused]
DRIVER = None


def adapt(test):
    """room_browsers_test runs test(ctx); these cases make their own contexts."""
    def run(ctx):
        global DRIVER
        DRIVER = ctx.driver_path
        ctx.close()
        test()
    run.__name__ = test.__name__
    return run


if __name__ == "__main__":
    if not shutil.which("certutil"):
        print("certutil (libnss3-tools) is not installed: skipped")
        sys.exit(77)
    sys.exit(rb.main([adapt(t) for t in TESTS], __file__, root_check=False))
