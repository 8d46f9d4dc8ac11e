#!/usr/bin/env python3
"""Room windows in Debian's Chromium (murk_engine_chromium), tested through the
room_browsers_driver against a loopback page server.

    room_browsers_test.py --driver build/tests/room_browsers/room_browsers_driver [-k NAME]

Without a DISPLAY it re-runs itself on an Xvfb of its own. As root it first checks,
as real root, that a room is refused; then it re-runs itself as an
unprivileged user (uid 1000) in a user namespace, inside a network namespace
that has only loopback, where the browser's sandbox works. Every test uses a
fresh HOME, XDG directories, TMPDIR and runtime directory. A case whose tool is
missing, or the root case when not run as root, is skipped: exit status 77
when nothing failed but something was skipped. --list prints the case names.
"""
import argparse
import json
import os
import queue
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from launcher_ui import process_tree as descendants  # noqa: E402
from file_watch import FileWatch  # noqa: E402
from room_page_server import RoomPageServer  # noqa: E402

TITLE = "Murkhall room: test-room"
WINDOW_CLASS = "com.example.murkhalls.test"
RESULTS = {}
ARTIFACTS = os.environ.get("ROOM_BROWSERS_ARTIFACTS", tempfile.gettempdir())
BROWSER = "/usr/lib/chromium/chromium"
SKIPPED = 77  # ctest's SKIP_RETURN_CODE
# Every case needs these; a case that needs more says so with @needs.
TOOLS = ("Xvfb", "unshare", "ip", "xdotool", "xprop", "xwininfo")


class Skip(Exception):
    """A case that cannot run here (a tool is missing): reported as skipped, never as passed."""


def missing_tool(tools):
    return next((t for t in tools if not shutil.which(t)), None)


def needs(*tools):
    """A case that also needs these programs: skipped when one is missing."""
    def mark(test):
        def run(ctx):
            tool = missing_tool(tools)
            if tool:
                raise Skip("%s is not installed" % tool)
            return test(ctx)
        run.__name__, run.__doc__ = test.__name__, test.__doc__
        return run
    return mark


# ---------------------------------------------------------------- helpers

class Driver:
    """One room_browsers_driver process (one RoomBrowsers)."""

    def __init__(self, path, env, args=()):
        self.proc = subprocess.Popen([path, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, env=env, start_new_session=True)
        self.events = queue.Queue()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        ready = self.wait("ready")
        self.pid = ready["pid"]

    def _read(self):
        for line in self.proc.stdout:
            try:
                self.events.put(json.loads(line))
            except ValueError:
                pass
        self.events.put({"event": "eof"})

    def send(self, **command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()

    def wait(self, kind, label=None, timeout=40):
        deadline = time.time() + timeout
        skipped = []
        try:
            while True:
                left = deadline - time.time()
                if left <= 0:
                    raise AssertionError("no %s event for %s" % (kind, label))
                event = self.events.get(timeout=left)
                if event["event"] == kind and (label is None or event.get("label") == label):
                    return event
                if event["event"] == "eof":
                    raise AssertionError("driver ended while waiting for %s" % kind)
                skipped.append(event)
        except queue.Empty:
            raise AssertionError("no %s event for %s" % (kind, label))
        finally:
            for e in skipped:
                self.events.put(e)

    def open(self, label, url, title=TITLE, timeout=40):
        self.send(cmd="open", label=label, url=url, title=title, **{"class": WINDOW_CLASS})
        return self.wait("opened", label, timeout)

    def quit(self):
        self.send(cmd="quit")
        event = self.wait("destroyed", timeout=30)
        self.proc.wait(timeout=30)
        return event

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def fresh_env(base, with_runtime=True):
    env = {k: v for k, v in os.environ.items()
           if k in ("DISPLAY", "XAUTHORITY", "PATH", "LANG", "LC_ALL")}
    dirs = {"HOME": "home", "XDG_CONFIG_HOME": "config", "XDG_CACHE_HOME": "cache",
            "XDG_DATA_HOME": "data", "XDG_STATE_HOME": "state", "TMPDIR": "tmp"}
    if with_runtime:
        dirs["XDG_RUNTIME_DIR"] = "run"
    for key, sub in dirs.items():
        path = os.path.join(base, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[key] = path
    return env


def tree_files(path):
    found = []
    for root, dirs, files in os.walk(path):
        found += [os.path.join(root, d) for d in dirs] + [os.path.join(root, f) for f in files]
    return sorted(found)


def proc_read(pid, name):
    try:
        with open("/proc/%d/%s" % (pid, name), "rb") as f:
            return f.read()
    except OSError:
        return None


def proc_status(pid):
    text = proc_read(pid, "status")
    if text is None:
        return {}
    out = {}
    for line in text.decode(errors="replace").splitlines():
        k, _, v = line.partition(":")
        out[k] = v.strip()
    return out


def all_pids():
    return [int(p) for p in os.listdir("/proc") if p.isdigit()]


def processes_mentioning(text):
    """Processes whose command line holds `text` (a room directory, say)."""
    needle = text.encode()
    return [p for p in all_pids() if needle in (proc_read(p, "cmdline") or b"")]


def processes_holding(path):
    """Processes that have `path` open."""
    target = os.path.realpath(path)
    holding = []
    for pid in all_pids():
        try:
            fds = os.listdir("/proc/%d/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == target:
                    holding.append(pid)
                    break
            except OSError:
                pass
    return holding


def process_tree(root_pid, groups=()):
    """root_pid, its descendants and every member of the given process groups."""
    tree = descendants(root_pid)
    for p in all_pids():
        try:
            if os.getpgid(p) in groups:
                tree.add(p)
        except OSError:
            pass
    return sorted(tree)


def alive(pid):
    st = proc_status(pid)
    return bool(st) and not st.get("State", "").startswith("Z")


def wait_until(predicate, timeout=15, step=0.05):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def x_windows_of(pid):
    out = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--onlyvisible", "--name", ""],
                         capture_output=True, text=True).stdout.split()
    return [int(w) for w in out]


def top_level_windows():
    """Every child of the root window: [(id, mapped, override_redirect)]."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    found = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) ", out, flags=re.M):
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "Map State:" not in info:
            continue  # gone meanwhile
        found.append((int(wid, 16), "IsViewable" in info or "IsUnviewable" in info,
                      "Override Redirect State: yes" in info))
    return found


def mapped_windows():
    """Mapped top-level windows a user can type into (menus and tooltips are override-redirect)."""
    return sorted(w for w, mapped, override in top_level_windows() if mapped and not override)


def xprop(window, *props):
    return subprocess.run(["xprop", "-id", str(window), *props], capture_output=True, text=True).stdout


def x_caption(window):
    m = re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"', xprop(window, "_NET_WM_NAME"))
    return m.group(1) if m else None


def room_window(pid):
    windows = wait_until(lambda: x_windows_of(pid), 10)
    assert windows, "no visible window for browser %d" % pid
    return windows[0]


def new_key():
    return "K" + secrets.token_hex(12)


def label():
    return "murkhall-%05d" % (10000 + secrets.randbelow(89999))


def room_url(server, key, slug="test-room"):
    return "%s/murkhalls/%s?tier=basic#key=%s" % (server.origin, slug, key)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def window_colours(window):
    """Histogram of the window's pixels: [(count, '#rrggbb'), ...], most first."""
    out = subprocess.run("import -window %d -depth 8 -format %%c histogram:info:- | sort -rn | head -5" % window,
                         shell=True, capture_output=True, text=True).stdout
    result = []
    for line in out.splitlines():
        m = re.match(r"\s*(\d+):.*?(#[0-9A-Fa-f]{6})", line)
        if m:
            result.append((int(m.group(1)), m.group(2).lower()))
    return result


def camera_preview_shown(window):
    """Chromium's camera prompt is up in the window: its preview paints the fake camera's green."""
    return [c for c in window_colours(window) if int(c[1][3:5], 16) > 0x70 and int(c[1][1:3], 16) < 0x30]


def window_size(window):
    geometry = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    return (int(re.search(r"Width: (\d+)", geometry).group(1)), int(re.search(r"Height: (\d+)", geometry).group(1)))


def files_holding(needle, *tops):
    """Regular files under the given directories whose content holds `needle`, read now."""
    found = []
    for top in tops:
        for path in tree_files(top):
            try:
                if os.path.isfile(path) and not os.path.islink(path) and os.path.getsize(path) < (256 << 20):
                    with open(path, "rb") as f:
                        if needle in f.read():
                            found.append(path)
            except OSError:
                pass  # gone meanwhile, or not ours to read
    return found


class Context:
    def __init__(self, driver_path):
        self.driver_path = driver_path
        self.base = tempfile.mkdtemp(prefix="room-browsers-")
        self.env = fresh_env(self.base)
        self.server = RoomPageServer().start()

    def driver(self, *args, env=None):
        return Driver(self.driver_path, env or self.env, args)

    def close(self):
        self.server.stop()
        shutil.rmtree(self.base, ignore_errors=True)

    def user_dirs_empty(self):
        left = {}
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TMPDIR"):
            files = tree_files(self.env[key])
            if files:
                left[key] = files
        return left

    def ours_in_runtime(self):
        return [n for n in os.listdir(self.env["XDG_RUNTIME_DIR"]) if n.startswith("murkhalls-room-")]


# ---------------------------------------------------------------- tests

def test_address_key_caption_class_size(ctx):
    """The page gets the exact address; the key is in no argv/environ/file; caption, class, sizes."""
    d = ctx.driver()
    try:
        key = new_key()
        url = room_url(ctx.server, key)
        lab = label()
        t0 = time.time()
        opened = d.open(lab, url)
        assert opened["error"] is None, opened
        report = ctx.server.wait_report(lambda r: key in r.get("href", ""), 20)
        assert report, "the room page did not report"
        assert report["href"] == url, (report["href"], url)
        assert report["webdriver"] is False, "navigator.webdriver is %r" % report["webdriver"]
        assert report["rtc"] is True
        assert (report["innerWidth"], report["innerHeight"]) == (1360, 860), report
        RESULTS["window mapped after open() (ms)"] = round(opened["ms"])
        RESULTS["room page first contentful paint after open() (ms)"] = round(report["fcp_epoch_ms"] - t0 * 1000)
        # The bounce page that held the address is gone.
        room_dir = opened["dir"]
        assert wait_until(lambda: not os.path.exists(os.path.join(room_dir, "open.html")), 5), "bounce page left"
        assert os.stat(room_dir).st_mode & 0o777 == 0o700
        # Key: in no command line or environment of the tree, in no file outside the 0700 room directory.
        # The crash handler leaves the browser's group and session: found by the room directory.
        tree = sorted(set(process_tree(d.pid, groups=(opened["pid"],))) | set(processes_mentioning(room_dir)))
        assert len(tree) >= 6, tree
        read_cmdline = read_environ = 0
        for pid in tree:
            cmdline = proc_read(pid, "cmdline")
            environ = proc_read(pid, "environ")
            if cmdline is not None:
                read_cmdline += 1
                assert key.encode() not in cmdline, "key in cmdline of %d" % pid
            if environ is not None:
                read_environ += 1
                assert key.encode() not in environ, "key in environ of %d" % pid
        RESULTS["processes per room (browser and all it started)"] = len(tree) - 1
        RESULTS["cmdline/environ read"] = "%d/%d of %d" % (read_cmdline, read_environ, len(tree))
        # And in no process of the whole system that can be read at all.
        readable = 0
        for pid in all_pids():
            for name in ("cmdline", "environ"):
                data = proc_read(pid, name)
                if data is not None:
                    readable += 1
                    assert key.encode() not in data, "key in /proc/%d/%s" % (pid, name)
        RESULTS["/proc/*/cmdline|environ files read, none with the key"] = readable
        for top in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TMPDIR"):
            for path in tree_files(ctx.env[top]):
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        assert key.encode() not in f.read(), "key in " + path
        assert all(key not in r["path"] for r in ctx.server.requests), "key reached the server"
        # Caption, class, minimum size on the browser's X window.
        w = room_window(opened["pid"])
        assert x_caption(w) == TITLE, x_caption(w)
        props = xprop(w, "WM_CLASS", "WM_NORMAL_HINTS")
        assert ('"%s"' % WINDOW_CLASS) in props.split("WM_CLASS(STRING) = ")[1].splitlines()[0], props
        assert "minimum size: 900 by 620" in props, props
        geometry = subprocess.run(["xwininfo", "-id", str(w)], capture_output=True, text=True).stdout
        assert re.search(r"Width: 1360\b", geometry) and re.search(r"Height: 860\b", geometry), geometry
        # Key absent from every X property of the window.
        assert key not in subprocess.run(["xprop", "-id", str(w)], capture_output=True, text=True).stdout
    finally:
        d.quit()
    assert not ctx.user_dirs_empty(), ctx.user_dirs_empty()
    assert not ctx.ours_in_runtime(), ctx.ours_in_runtime()


def test_caption_held_against_title_changes(ctx):
    """A page that changes its title every 5 ms for 4 s: the window caption stays ours."""
    d = ctx.driver()
    try:
        lab = label()
        opened = d.open(lab, ctx.server.origin + "/flip#key=" + new_key())
        assert opened["error"] is None, opened
        w = room_window(opened["pid"])
        spy = subprocess.Popen(["xprop", "-spy", "-id", str(w), "_NET_WM_NAME"], stdout=subprocess.PIPE,
                               text=True)
        # Sampled for as long as the page flips: until it reports that it stopped.
        samples, foreign = 0, 0
        deadline = time.time() + 20
        while not ctx.server.wait_report(lambda r: r.get("kind") == "flip", 0) and time.time() < deadline:
            samples += 1
            if x_caption(w) != TITLE:
                foreign += 1
            time.sleep(0.02)  # the sampling rate, not a wait
        report = ctx.server.wait_report(lambda r: r.get("kind") == "flip", 0)
        assert report and report["flips"] > 300, report
        # The page's last title was set before it reported; ours must come back over it.
        assert wait_until(lambda: x_caption(w) == TITLE, 5), x_caption(w)
        spy.terminate()
        spied = spy.communicate()[0].splitlines()
        spied_foreign = [line for line in spied if ('"%s"' % TITLE) not in line]
        RESULTS["caption: page title changes"] = report["flips"]
        RESULTS["caption: polled samples not ours"] = "%d of %d" % (foreign, samples)
        RESULTS["caption: change events seen by an X observer / of them not ours"] = "%d / %d" % (
            len(spied), len(spied_foreign))
        # Held, not locked: under load a poll can land in the moment between the
        # page's change and ours. Without the holder nearly every sample is the page's.
        assert foreign * 4 <= samples, (foreign, samples)
    finally:
        d.quit()


def test_close_one_room_leaves_the_other(ctx):
    d = ctx.driver()
    try:
        a, b = label(), label()
        oa = d.open(a, room_url(ctx.server, new_key(), "a"))
        ob = d.open(b, room_url(ctx.server, new_key(), "b"))
        assert oa["error"] is None and ob["error"] is None, (oa, ob)
        d.send(cmd="close", label=a)
        closed = d.wait("closed", a, 15)
        RESULTS["close one room: close() to Closed (ms)"] = round(closed["ms"])
        assert not os.path.exists(oa["dir"]), "closed room's directory left"
        assert not alive(oa["pid"]), "closed room's browser is a zombie or alive"
        assert wait_until(lambda: not processes_mentioning(oa["dir"]), 5), processes_mentioning(oa["dir"])
        assert alive(ob["pid"]) and os.path.isdir(ob["dir"])
        assert x_windows_of(ob["pid"]), "the other room's window went away"
        d.send(cmd="count")
        assert d.wait("count")["open"] == 1
    finally:
        d.quit()
    assert not ctx.ours_in_runtime()


def test_killed_room_browser(ctx):
    """kill -9 of one room's browser: its directory removed, no zombie, no leftover process, others live."""
    d = ctx.driver()
    try:
        a, b = label(), label()
        oa = d.open(a, room_url(ctx.server, new_key(), "a"))
        ob = d.open(b, room_url(ctx.server, new_key(), "b"))
        assert oa["error"] is None and ob["error"] is None
        os.kill(oa["pid"], signal.SIGKILL)
        d.wait("closed", a, 15)
        assert not os.path.exists(oa["dir"])
        assert not alive(oa["pid"])
        assert wait_until(lambda: not processes_mentioning(oa["dir"]), 5), processes_mentioning(oa["dir"])
        assert alive(ob["pid"]) and x_windows_of(ob["pid"])
    finally:
        d.quit()
    assert not ctx.ours_in_runtime()


def test_ctrl_w_closes_the_room(ctx):
    d = ctx.driver()
    try:
        a = label()
        oa = d.open(a, room_url(ctx.server, new_key()))
        assert oa["error"] is None
        assert ctx.server.wait_report(lambda r: r.get("kind") == "room", 20)
        w = room_window(oa["pid"])
        subprocess.run(["xdotool", "windowactivate", "--sync", str(w)], capture_output=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(w)], capture_output=True)
        subprocess.run(["xdotool", "key", "--window", str(w), "ctrl+w"], capture_output=True)
        t0 = time.time()
        d.wait("closed", a, 15)
        RESULTS["Ctrl+W to Closed (ms)"] = round((time.time() - t0) * 1000)
        assert not os.path.exists(oa["dir"])
    finally:
        d.quit()


def test_sigterm_ends_every_browser(ctx):
    d = ctx.driver()
    opened = []
    try:
        for slug in ("a", "b"):
            o = d.open(label(), room_url(ctx.server, new_key(), slug))
            assert o["error"] is None
            opened.append(o)
        t0 = time.time()
        os.kill(d.proc.pid, signal.SIGTERM)
        destroyed = d.wait("destroyed", timeout=20)
        assert d.proc.wait(timeout=20) == 0
        RESULTS["SIGTERM: destructor, 2 rooms (ms)"] = round(destroyed["ms"])
        RESULTS["SIGTERM: signal to exit, 2 rooms (ms)"] = round((time.time() - t0) * 1000)
        for o in opened:
            assert not os.path.exists(o["dir"])
            assert not alive(o["pid"])
            assert wait_until(lambda: not processes_mentioning(o["dir"]), 5), processes_mentioning(o["dir"])
    finally:
        d.kill()
    assert not ctx.ours_in_runtime()
    assert not ctx.user_dirs_empty(), ctx.user_dirs_empty()


def test_killed_program_leaves_no_browser_and_is_swept(ctx):
    """kill -9 of the program: its browsers die with it (PR_SET_PDEATHSIG); the next start sweeps the directory."""
    d = ctx.driver()
    o = d.open(label(), room_url(ctx.server, new_key()))
    assert o["error"] is None
    os.kill(d.proc.pid, signal.SIGKILL)
    d.proc.wait()
    t0 = time.time()
    assert wait_until(lambda: not processes_mentioning(o["dir"]), 10), processes_mentioning(o["dir"])
    RESULTS["program SIGKILLed: its room's processes gone after (ms)"] = round((time.time() - t0) * 1000)
    assert os.path.isdir(o["dir"]), "expected the stale directory to remain until the next start"
    run = ctx.env["XDG_RUNTIME_DIR"]
    # Directories the sweep must leave alone.
    live = os.path.join(run, "murkhalls-room-live00")
    os.mkdir(live, 0o700)
    with open("/proc/self/stat") as f:
        start = f.read().rsplit(")", 1)[1].split()[19]
    with open(os.path.join(live, "owner"), "w") as f:
        f.write("murkhalls-room %d %s\n" % (os.getpid(), start))
    no_record = os.path.join(run, "murkhalls-room-norec0")
    os.mkdir(no_record, 0o700)
    victim = os.path.join(ctx.base, "victim")
    os.mkdir(victim)
    with open(os.path.join(victim, "keep"), "w") as f:
        f.write("x")
    linked = os.path.join(run, "murkhalls-room-link00")
    os.symlink(victim, linked)
    outside = os.path.join(run, "murkhalls-room-inside")
    os.mkdir(outside, 0o700)
    with open(os.path.join(outside, "owner"), "w") as f:
        f.write("murkhalls-room 999999999 1\n")
    os.symlink(victim, os.path.join(outside, "escape"))
    d2 = ctx.driver()
    try:
        assert not os.path.exists(o["dir"]), "stale room directory not swept"
        assert not os.path.exists(outside), "stale directory with a dead owner not swept"
        assert os.path.isdir(live) and os.path.isdir(no_record) and os.path.islink(linked)
        assert os.path.exists(os.path.join(victim, "keep")), "the sweep followed a symlink"
    finally:
        d2.quit()
        for p in (live, no_record):
            shutil.rmtree(p)
        os.unlink(linked)


def test_no_traffic_but_the_room(ctx):
    """Net log of the browser: every URL and host it touched is the room server's (run with only loopback)."""
    netlog = os.path.join(ctx.base, "netlog-%LABEL%.json")
    d = ctx.driver("--flag", "--log-net-log=" + netlog, "--flag", "--net-log-capture-mode=Everything")
    lab = label()
    try:
        t0 = time.time()
        o = d.open(lab, room_url(ctx.server, new_key()))
        assert o["error"] is None
        assert ctx.server.wait_report(lambda r: r.get("kind") == "room", 20)
        # From the browser's start to its end: the log is read once no process holds it open.
        # (Its writer, the network service, is ended with the browser's group: the log has no
        # closing brackets, so it is read by pattern, not parsed.)
        d.send(cmd="close", label=lab)
        d.wait("closed", lab, 15)
        path = netlog.replace("%LABEL%", lab)
        assert wait_until(lambda: not processes_holding(path), 10), processes_holding(path)
        RESULTS["net log: browser start to log closed (s)"] = round(time.time() - t0, 1)
    finally:
        d.quit()
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    events = text[text.find('"events"'):]
    urls = set(re.findall(r'"(?:url|original_url|new_url|initiator)"\s*:\s*"([^"]+)"', events))
    hosts = set(re.findall(r'"(?:host|hostname|host_port_pair|server_host|proxy_server)"\s*:\s*"([^"]+)"',
                           events))
    # The room's origin, local schemes, and the component updater's dead sink
    # (--component-updater=url-source=http://127.0.0.1:9/): its requests end
    # there, refused, instead of going out.
    sink = "http://127.0.0.1:9"
    allowed_url = re.compile(r"^(%s(/.*)?|%s(/.*)?|file:.*|data:.*|about:.*|chrome:.*|chrome-untrusted:.*"
                             r"|not an origin)$" % (re.escape(ctx.server.origin), re.escape(sink)))
    allowed_host = re.compile(r"^(https?://)?127\.0\.0\.1(:(%d|9))?$|^DIRECT$" % ctx.server.port)
    foreign = sorted(u for u in urls if not allowed_url.match(u)) + sorted(
        h for h in hosts if not allowed_host.match(h))
    RESULTS["net log: distinct URLs / hosts"] = "%d / %d" % (len(urls), len(hosts))
    RESULTS["net log: URLs"] = sorted(re.sub(r"key=[^&]*|cup2[a-z]*=[^&]*", "...", u) for u in urls)
    RESULTS["net log: hosts"] = sorted(hosts)
    assert not foreign, "traffic other than the room's: %r" % foreign[:20]
    paths = sorted({r["path"] for r in ctx.server.requests})
    assert all(p.startswith("/murkhalls/") or p == "/report" for p in paths), paths


@needs("import")
def test_loading_page_is_dark_and_unreachable_server_shows_error_page(ctx):
    d = ctx.driver()
    try:
        lab = label()
        # The room's server holds its answer until the window has been seen dark.
        o = d.open(lab, ctx.server.origin + "/slow?gate=loading#key=" + new_key())
        assert o["error"] is None
        w = room_window(o["pid"])
        assert wait_until(lambda: any(r["path"].startswith("/slow") for r in ctx.server.requests), 15), \
            "the opening page did not go on to the room"
        assert wait_until(lambda: [c[1] for c in window_colours(w)][:1] == ["#050507"], 10, 0.2), \
            "the window is not dark while the room loads: %r" % window_colours(w)
        ctx.server.open_gate("loading")
        # A server that cannot be reached: the window opens on the engine's error page.
        lab2 = label()
        port = free_port()
        o2 = d.open(lab2, "http://127.0.0.1:%d/murkhalls/gone?tier=basic#key=%s" % (port, new_key()))
        assert o2["error"] is None
        w2 = room_window(o2["pid"])
        # Not dark, not blank: the engine's error page is painted.
        def error_page():
            colours = window_colours(w2)
            return colours if colours and colours[0][1] != "#050507" and len(colours) > 1 else None
        assert wait_until(error_page, 15, 0.2), "no error page: %r" % window_colours(w2)
        assert alive(o2["pid"]) and x_caption(w2) == TITLE
    finally:
        d.quit()


@needs("import")
def test_media_prompt_is_the_engines_and_nothing_is_remembered(ctx):
    """getUserMedia: the request waits on Chromium's own prompt (nothing is granted by itself; a
    screenshot of the prompt, naming the origin, goes to $ROOM_BROWSERS_ARTIFACTS/media-prompt.png);
    a second room on the same origin is asked again."""
    d = ctx.driver("--flag", "--use-fake-device-for-media-stream")
    try:
        for attempt in range(2):
            lab = label()
            check = "media-%d" % attempt
            o = d.open(lab, "%s/media?check=%s#key=%s" % (ctx.server.origin, check, new_key()))
            assert o["error"] is None
            w = room_window(o["pid"])
            assert wait_until(lambda: camera_preview_shown(w), 15, 0.2), \
                "no camera prompt in room %d: %r" % (attempt + 1, ctx.server.reports)
            if attempt == 0:
                subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "media-prompt.png")],
                               capture_output=True)
            # With the prompt up, the page says whether its request has been answered.
            ctx.server.open_gate(check)
            state = ctx.server.wait_report(lambda r: r.get("check") == check, 15)
            assert state, "the media page did not report"
            assert state["settled"] is False and state["camera"] == "prompt", state
            assert not [r for r in ctx.server.reports if r.get("kind") == "media"], ctx.server.reports
            d.send(cmd="close", label=lab)
            d.wait("closed", lab, 15)
    finally:
        d.quit()


DOWNLOAD_WAYS = ("anchor", "navigation")  # <a download> clicked, and a navigation to an attachment


def test_downloads_refused(ctx):
    """Each way a page starts a download: the server sent the file and the page reported after that
    transfer ended. Every file that appears under the run's directories (HOME, XDG, TMPDIR, the
    room's) is held open from its creation to the browser's exit: none outside the room's directory
    ever holds the body; inside, the browser's temporary file (if it made one while it decided) is
    deleted and never given the download's name; nothing in /dev/shm holds it."""
    d = ctx.driver()
    try:
        for how in DOWNLOAD_WAYS:
            token = secrets.token_hex(16)
            line = RoomPageServer.download_body(token).split(b"\n")[0]
            watch = FileWatch([ctx.base])
            try:
                lab = label()
                o = d.open(lab, "%s/download?t=%s&how=%s#key=%s" % (ctx.server.origin, token, how, new_key()))
                assert o["error"] is None
                report = ctx.server.wait_report(lambda r: r.get("kind") == "download" and r.get("how") == how, 30)
                assert report, "%s: the download page did not report" % how
                ended = report["ended"]
                assert ended["requested"], "%s: the download never reached the server" % how
                gone = wait_until(lambda: not watch.holding(line, still_linked=True), 10)
                kept = [] if gone else watch.holding(line, still_linked=True)
                in_shm = files_holding(line, "/dev/shm")
                d.send(cmd="close", label=lab)
                d.wait("closed", lab, 15)
                copies = watch.holding(line)
                named = [p for p in copies if "murk-download" in os.path.basename(p)]
                outside = [p for p in copies if not p.startswith(o["dir"] + "/")]
                RESULTS["download by %s: bytes sent of %d / files seen / names of copies" % (
                    how, ended["size"])] = "%d / %d / %s" % (ended["sent"], watch.count(),
                                                             [os.path.basename(p) for p in copies])
            finally:
                watch.close()
            assert not kept, "%s: the download was kept: %r" % (how, kept)
            assert not named, "%s: the download was saved: %r" % (how, named)
            assert not outside, "%s: the download was written outside the room's directory: %r" % (how, outside)
            assert not in_shm, "%s: the download is in /dev/shm: %r" % (how, in_shm)
            assert not os.path.exists(os.path.join(ctx.env["HOME"], "Downloads"))
    finally:
        d.quit()


def window_manager_running():
    root = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout
    return "window id #" in root


@needs("openbox")
def test_under_a_window_manager(ctx):
    """With a real window manager (openbox): inner size, caption, and the minimum size enforced."""
    wm_log = open(os.path.join(ctx.base, "openbox.log"), "w+")
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=wm_log)
    d = None
    try:
        # Up when it has taken the display, or gone with its reason; a loaded machine can be slow.
        wait_until(lambda: window_manager_running() or wm.poll() is not None, 60)
        if wm.poll() is not None:
            wm_log.seek(0)
            raise AssertionError("openbox ended (%s): %r" % (wm.returncode, wm_log.read()[-2000:]))
        assert window_manager_running(), "openbox did not take the display within 60 s"
        d = ctx.driver()
        key = new_key()
        o = d.open(label(), room_url(ctx.server, key))
        assert o["error"] is None
        report = ctx.server.wait_report(lambda r: key in r.get("href", ""), 20)
        assert (report["innerWidth"], report["innerHeight"]) == (1360, 860), report
        w = room_window(o["pid"])
        assert x_caption(w) == TITLE
        # Framed by openbox (it sets the frame's extents), then asked to shrink: the answer is a new size.
        assert wait_until(lambda: "_NET_FRAME_EXTENTS(CARDINAL) =" in xprop(w, "_NET_FRAME_EXTENTS"), 10), \
            "openbox did not frame the window"
        subprocess.run(["xdotool", "windowsize", str(w), "400", "300"], capture_output=True)
        assert wait_until(lambda: window_size(w) != (1360, 860), 10), "openbox left the window at 1360x860"
        width, height = window_size(w)
        RESULTS["under openbox: asked 400x300, got"] = "%dx%d" % (width, height)
        assert width >= 900 and height >= 620, (width, height)
    finally:
        if d:
            d.quit()
        wm.terminate()
        wm.wait()
        wm_log.close()


def test_bounce_page_text(ctx):
    """The opening page shows the origin only, in the launcher's colours; the address sits in a script literal."""
    d = ctx.driver()
    try:
        key = new_key()
        url = "https://user:pw@rooms.example:8443/murkhalls/a%3Cb?tier=basic#key=" + key + "%3C/script%3E\u2028"
        d.send(cmd="loading_page", url=url, title="A <b>&", background="#050507")
        html = d.wait("loading_page")["html"]
        visible = re.sub(r"<script>.*?</script>", "", html, flags=re.S)
        assert "Opening https://rooms.example:8443\u2026" in visible, visible
        assert key not in visible and "user" not in visible and "pw@" not in visible
        assert "background:#050507" in visible
        assert "<title>A &lt;b&gt;&amp;</title>" in visible
        script = re.search(r"<script>(.*?)</script>", html, flags=re.S).group(1)
        literal = re.search(r"location\.replace\((\".*\")\)", script).group(1)
        assert "<" not in literal and ">" not in literal and all(ord(c) < 128 for c in literal)
        assert json.loads(literal) == url
        d.send(cmd="loading_page", url=url, title="t", background="red;x:url(javascript:1)")
        assert "background:#050507" in d.wait("loading_page")["html"]
    finally:
        d.quit()


def test_scaled_display(ctx):
    """At 150 % the inner size stays 1360 x 860 logical pixels (2040 x 1290 physical); minimum 1350 x 930."""
    d = ctx.driver("--flag", "--force-device-scale-factor=1.5")
    try:
        key = new_key()
        o = d.open(label(), room_url(ctx.server, key))
        assert o["error"] is None
        report = ctx.server.wait_report(lambda r: key in r.get("href", ""), 20)
        assert (report["innerWidth"], report["innerHeight"], report["devicePixelRatio"]) == (1360, 860, 1.5), report
        w = room_window(o["pid"])
        geometry = subprocess.run(["xwininfo", "-id", str(w)], capture_output=True, text=True).stdout
        assert re.search(r"Width: 2040\b", geometry) and re.search(r"Height: 1290\b", geometry), geometry
        assert "minimum size: 1350 by 930" in xprop(w, "WM_NORMAL_HINTS")
    finally:
        d.quit()


def test_proxy_from_the_environment_applies(ctx):
    """The user's proxy (here https_proxy in the environment) carries the room's own traffic."""
    seen = []
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    port = listener.getsockname()[1]

    def serve():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            data = conn.recv(4096)
            seen.append(data.decode(errors="replace"))
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            conn.close()

    threading.Thread(target=serve, daemon=True).start()
    env = dict(ctx.env, https_proxy="http://127.0.0.1:%d" % port, http_proxy="http://127.0.0.1:%d" % port)
    d = ctx.driver(env=env)
    try:
        key = new_key()
        o = d.open(label(), "https://rooms.example/murkhalls/x?tier=basic#key=" + key)
        assert o["error"] is None
        assert wait_until(lambda: any("CONNECT rooms.example:443" in r for r in seen), 15), seen
        assert all(key not in r for r in seen)
    finally:
        d.quit()
        listener.close()


def test_desktop_settings_are_linked_not_copied(ctx):
    """The user's dconf database and fontconfig reach the room's config directory as links, which
    removal unlinks without touching what they point to."""
    config = ctx.env["XDG_CONFIG_HOME"]
    os.makedirs(os.path.join(config, "dconf"))
    with open(os.path.join(config, "dconf", "user"), "wb") as f:
        f.write(b"GVariant")
    os.makedirs(os.path.join(config, "fontconfig"))
    with open(os.path.join(config, "fontconfig", "fonts.conf"), "w") as f:
        f.write("<fontconfig/>")
    before = tree_files(config)
    d = ctx.driver()
    try:
        o = d.open(label(), room_url(ctx.server, new_key()))
        assert o["error"] is None
        room_config = os.path.join(o["dir"], "config")
        assert os.path.islink(os.path.join(room_config, "dconf", "user"))
        assert os.path.islink(os.path.join(room_config, "fontconfig"))
    finally:
        d.quit()
    assert tree_files(config) == before, tree_files(config)
    with open(os.path.join(config, "dconf", "user"), "rb") as f:
        assert f.read() == b"GVariant"


def test_window_found_by_class_when_pids_differ(ctx):
    """A browser in its own PID namespace (its _NET_WM_PID is not the pid we started): its window is
    still found, by the room directory's name in WM_CLASS, and its caption held."""
    wrapper = os.path.join(ctx.base, "chromium-in-pid-namespace")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec unshare --user --map-user=%d --map-group=%d --pid --fork --kill-child "
                "/usr/lib/chromium/chromium \"$@\"\n" % (os.getuid(), os.getgid()))
    os.chmod(wrapper, 0o755)
    d = ctx.driver("--browser", wrapper)
    try:
        key = new_key()
        o = d.open(label(), room_url(ctx.server, key))
        assert o["error"] is None, o
        assert ctx.server.wait_report(lambda r: key in r.get("href", ""), 20)
        windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname",
                                  os.path.basename(o["dir"])], capture_output=True, text=True).stdout.split()
        assert windows, "no window"
        wm_pid = re.search(r"= (\d+)", xprop(int(windows[0]), "_NET_WM_PID")).group(1)
        assert int(wm_pid) != o["pid"], "the PIDs match: this test would not test the fallback"
        assert x_caption(int(windows[0])) == TITLE
        assert "minimum size: 900 by 620" in xprop(int(windows[0]), "WM_NORMAL_HINTS")
        d.send(cmd="close", label=o["label"])
        d.wait("closed", o["label"], 15)
        assert wait_until(lambda: not processes_mentioning(o["dir"]), 5), processes_mentioning(o["dir"])
    finally:
        d.quit()


def test_browser_that_ends_at_once(ctx):
    d = ctx.driver("--browser", "/bin/false")
    try:
        o = d.open(label(), room_url(ctx.server, new_key()))
        assert o["error"] == "the browser ended before the window opened (exit status 1)", o
        assert not ctx.ours_in_runtime()
    finally:
        d.quit()


def test_chromium_missing(ctx):
    d = ctx.driver("--browser", "/nonexistent/chromium")
    try:
        o = d.open(label(), room_url(ctx.server, new_key()))
        assert o["error"] == "the chromium package is not installed (/nonexistent/chromium is missing)", o
        assert not ctx.ours_in_runtime()
    finally:
        d.quit()


def test_no_runtime_directory(ctx):
    env = dict(ctx.env)
    del env["XDG_RUNTIME_DIR"]
    d = ctx.driver(env=env)
    try:
        o = d.open(label(), room_url(ctx.server, new_key()))
        assert o["error"] and "XDG_RUNTIME_DIR" in o["error"], o
    finally:
        d.quit()


def test_label_in_use(ctx):
    d = ctx.driver()
    try:
        lab = label()
        assert d.open(lab, room_url(ctx.server, new_key()))["error"] is None
        o = d.open(lab, room_url(ctx.server, new_key()))
        assert o["error"] == "a window labelled %s is already open" % lab, o
    finally:
        d.quit()


TESTS = [test_address_key_caption_class_size, test_caption_held_against_title_changes,
         test_close_one_room_leaves_the_other, test_killed_room_browser, test_ctrl_w_closes_the_room,
         test_sigterm_ends_every_browser, test_killed_program_leaves_no_browser_and_is_swept,
         test_no_traffic_but_the_room, test_loading_page_is_dark_and_unreachable_server_shows_error_page,
         test_media_prompt_is_the_engines_and_nothing_is_remembered, test_downloads_refused,
         test_bounce_page_text, test_scaled_display, test_proxy_from_the_environment_applies,
         test_desktop_settings_are_linked_not_copied, test_window_found_by_class_when_pids_differ,
         test_browser_that_ends_at_once, test_chromium_missing, test_no_runtime_directory, test_label_in_use,
         test_under_a_window_manager]


def selected_by(test_name, selected):
    """-k NAME selects the cases whose name holds NAME; no -k selects every case."""
    return not selected or any(k in test_name for k in selected)


def case_names():
    return [t.__name__[len("test_"):] for t in TESTS] + ["root_refused"]


def run_tests(driver, selected, tests=None):
    """Failures count 1 each; all passed but some skipped gives SKIPPED."""
    failures = skipped = 0
    for test in TESTS if tests is None else tests:
        if not selected_by(test.__name__, selected):
            continue
        ctx = Context(driver)
        t0 = time.time()
        try:
            test(ctx)
            print("PASS %s (%.1f s)" % (test.__name__, time.time() - t0), flush=True)
        except Skip as reason:
            skipped += 1
            print("SKIP %s: %s" % (test.__name__, reason), flush=True)
        except Exception:
            failures += 1
            print("FAIL %s" % test.__name__, flush=True)
            traceback.print_exc()
        finally:
            ctx.close()
    for k, v in RESULTS.items():
        print("  %s: %s" % (k, v))
    return 1 if failures else SKIPPED if skipped else 0


def test_root_refused(driver):
    """As real root, a room is refused with one plain line; nothing is started or created."""
    if os.geteuid() != 0:
        print("SKIP test_root_refused: not run as root", flush=True)
        return SKIPPED
    base = tempfile.mkdtemp(prefix="room-browsers-root-")
    try:
        env = fresh_env(base)
        server = RoomPageServer().start()
        d = Driver(driver, env)
        try:
            o = d.open(label(), room_url(server, new_key()))
            expected = ("room windows do not run as root: the browser's sandbox needs an ordinary user account, "
                        "and it is never turned off")
            assert o["error"] == expected, o
            assert "\n" not in o["error"]
            assert not os.listdir(env["XDG_RUNTIME_DIR"])
            assert not server.requests
        finally:
            d.quit()
            server.stop()
        print("PASS test_root_refused", flush=True)
        return 0
    except Exception:
        print("FAIL test_root_refused", flush=True)
        traceback.print_exc()
        return 1
    finally:
        shutil.rmtree(base, ignore_errors=True)


def combined(codes):
    """One exit status for several runs: a failure wins, then a skip."""
    return 1 if any(c not in (0, SKIPPED) for c in codes) else SKIPPED if SKIPPED in codes else 0


def on_own_display(command):
    """Runs command on an Xvfb of its own; Xvfb picks a free display itself (-displayfd), so runs
    side by side never race for one."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        display = f.readline().strip()  # written once the server accepts connections
    try:
        if not display:
            print("FAIL: Xvfb did not start", flush=True)
            return 1
        env = dict(os.environ, DISPLAY=":" + display)
        env.pop("XAUTHORITY", None)
        return subprocess.call(command, env=env)
    finally:
        xvfb.terminate()
        xvfb.wait()


def main(tests=None, me=None, root_check=True):
    """Runs `tests` (this file's by default) from script `me`, as described at the top."""
    tests = TESTS if tests is None else tests
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver")
    parser.add_argument("--inner", action="store_true")
    parser.add_argument("--list", action="store_true", help="print the case names, one a line")
    parser.add_argument("-k", action="append", default=[])
    args = parser.parse_args()
    if args.list:
        print("\n".join(case_names() if tests is TESTS else [t.__name__ for t in tests]))
        return 0
    if not args.driver:
        parser.error("--driver is required")
    args.driver = os.path.abspath(args.driver)
    me = os.path.abspath(me or __file__)
    selection = [a for k in args.k for a in ("-k", k)]
    if args.inner:
        return run_tests(args.driver, args.k, tests)
    tool = missing_tool(TOOLS)
    if tool or not os.path.exists(BROWSER):
        print("SKIP: %s is not installed" % (tool or BROWSER), flush=True)
        return SKIPPED
    if not os.environ.get("DISPLAY"):
        return on_own_display([sys.executable, me, "--driver", args.driver, *selection])
    codes = []
    if root_check and selected_by("test_root_refused", args.k):
        codes.append(test_root_refused(args.driver))
    if any(selected_by(t.__name__, args.k) for t in tests):
        # An unprivileged user (uid 1000) in a user namespace, in a network namespace with only loopback.
        inner = [sys.executable, me, "--inner", "--driver", args.driver, *selection]
        uid = 1000 if os.geteuid() == 0 else os.geteuid()
        gid = 1000 if os.geteuid() == 0 else os.getegid()
        script = ('ip link set lo up && exec unshare --user --map-user=%d --map-group=%d -- "$@"' % (uid, gid))
        codes.append(subprocess.call(["unshare", "--user", "--map-root-user", "--net", "--", "sh", "-c", script,
                                      "sh", *inner]))
    return combined(codes)


if __name__ == "__main__":
    sys.exit(main())
