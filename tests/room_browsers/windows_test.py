#!/usr/bin/env python3
"""A room window is the only window of its browser, whatever the page or the keys do.

    windows_test.py --driver build/tests/room_browsers/room_browsers_driver [-k NAME]

Driven as an attacker would: a hostile page on a loopback server, real keys and
clicks with xdotool into the room window, then a count of the X windows on the
display (only the room window may stay mapped) and a census of processes (no
new program). One more case records every connect of the browser and all its
processes in a loopback-only network namespace. Runs on an X server of its own, as an
unprivileged user in a user namespace, like room_browsers_test.py.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import room_browsers_test as rb  # noqa: E402
from room_page_server import REPORT_SCRIPT, RoomPageServer  # noqa: E402

BROWSER = "/usr/lib/chromium/chromium"
RESULTS = rb.RESULTS

# The left half opens a popup from the click's gesture, the right half is a
# target=_blank link; both are whole-half hit areas, so a click anywhere there lands.
HOSTILE_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Hostile</title>
<link rel="icon" href="data:,">""" + REPORT_SCRIPT + """</head>
<body style="margin:0">
<button id="popup" style="position:fixed;left:0;top:0;width:50vw;height:100vh"
  onclick="window.open('/murkhalls/popup', 'w' + Date.now(), 'popup,width=400,height=300,left=0,top=0')">
  popup</button>
<a id="blank" href="/murkhalls/blank" target="_blank"
  style="position:fixed;left:50vw;top:0;width:50vw;height:100vh;display:block">blank</a>
<script>addEventListener("load", () => report({ kind: "hostile" }));</script>
</body></html>
"""


# ---------------------------------------------------------------- the display

def describe(window):
    props = rb.xprop(window, "WM_CLASS", "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR", "_NET_WM_PID")
    return "0x%x %s" % (window, " | ".join(line.strip() for line in props.splitlines()))


# ---------------------------------------------------------------- processes

def census():
    """Every process we can see: {pid: executable}."""
    found = {}
    for pid in rb.all_pids():
        try:
            found[pid] = os.readlink("/proc/%d/exe" % pid)
        except OSError:
            pass
    return found


def new_programs(before, after):
    """Processes started since `before` that run anything but the room's own browser binary."""
    return {pid: exe for pid, exe in after.items() if pid not in before and exe != BROWSER
            and not exe.endswith(("/xwininfo", "/xprop", "/xdotool"))}


# ---------------------------------------------------------------- a room under attack

class Room:
    def __init__(self, ctx, path="/hostile", *driver_args):
        self.ctx = ctx
        self.driver = ctx.driver("--flag", "--use-fake-device-for-media-stream", *driver_args)
        self.label = rb.label()
        self.opened = self.driver.open(self.label, ctx.server.origin + path + "#key=" + rb.new_key())
        assert self.opened["error"] is None, self.opened
        # By the room directory's name in WM_CLASS: the browser may run under a tracer.
        marker = os.path.basename(self.opened["dir"])
        found = rb.wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--classname", marker], capture_output=True,
            text=True).stdout.split(), 10)
        assert len(found) == 1, found
        self.window = int(found[0])

    def wait_loaded(self, kind):
        assert self.ctx.server.wait_report(lambda r: r.get("kind") == kind, 20), "the page did not load"

    def focus(self):
        subprocess.run(["xdotool", "windowfocus", "--sync", str(self.window)], capture_output=True)

    def key(self, keys):
        self.focus()
        subprocess.run(["xdotool", "key", "--clearmodifiers", keys], capture_output=True, check=True)

    def click(self, fraction_x):
        geometry = subprocess.run(["xwininfo", "-id", str(self.window)], capture_output=True, text=True).stdout
        width = int(re.search(r"Width: (\d+)", geometry).group(1))
        height = int(re.search(r"Height: (\d+)", geometry).group(1))
        self.focus()
        subprocess.run(["xdotool", "mousemove", "--window", str(self.window), str(int(width * fraction_x)),
                        str(height // 2), "click", "1"], capture_output=True, check=True)

    def close(self):
        self.driver.quit()


def closed_windows(driver):
    """How many window_closed events the driver has reported since the last call."""
    count, others = 0, []
    while not driver.events.empty():
        event = driver.events.get_nowait()
        if event["event"] == "window_closed":
            count += 1
        else:
            others.append(event)
    for event in others:
        driver.events.put(event)
    return count


# What each attempt does, and whether the browser itself can refuse it (then
# no window at all is also a pass: the preferences of the room profile may
# refuse Ctrl+Shift+N, Ctrl+H, Ctrl+J and F12).
ATTEMPTS = {
    "ctrl_n": ("key", "ctrl+n", False),  # nothing, in a profile that is incognito only
    "ctrl_t": ("key", "ctrl+t", True),
    "ctrl_shift_n": ("key", "ctrl+shift+n", False),
    "window_open": ("click", 0.25, True),
    "target_blank": ("click", 0.75, True),
    "ctrl_h": ("key", "ctrl+h", False),
    "ctrl_j": ("key", "ctrl+j", False),
    "f12": ("key", "F12", False),
}
OBSERVE_S = 3.0  # how long a refused window may take to go, and how long we look without a signal
LINGER_S = 1.0   # longest an extra window may stay mapped


def attempt(ctx, names):
    """Each attempt into a fresh room window: afterwards only the room window is mapped, any other
    window mapped at most LINGER_S, and no program but the room's browser was started."""
    for name in names:
        how, what, always_opens = ATTEMPTS[name]
        room = Room(ctx)
        try:
            room.wait_loaded("hostile")
            assert rb.mapped_windows() == [room.window], [describe(w) for w in rb.mapped_windows()]
            before = census()
            t0 = time.time()
            room.key(what) if how == "key" else room.click(what)
            refused, seen_mapped, first_seen, longest = 0, 0, None, 0.0
            deadline = t0 + OBSERVE_S
            while time.time() < deadline:
                refused += closed_windows(room.driver)
                extra = [w for w in rb.mapped_windows() if w != room.window]
                if extra:
                    seen_mapped += 1
                    first_seen = first_seen or time.time()
                    longest = time.time() - first_seen
                    assert longest <= LINGER_S, "%s: a second window stays: %s" % (
                        name, [describe(w) for w in extra])
                else:
                    first_seen = None
                    if refused:
                        break
                time.sleep(0.05)
            refused += closed_windows(room.driver)
            left = [w for w in rb.mapped_windows() if w != room.window]
            assert not left, "%s: a second window is mapped: %s" % (name, [describe(w) for w in left])
            if always_opens:
                assert refused, "%s: the browser made no window to close" % name
            assert room.window in rb.mapped_windows(), "%s: the room window went" % name
            after = census()
            browser = set(rb.process_tree(room.driver.pid, groups=(room.opened["pid"],))) | set(
                rb.processes_mentioning(room.opened["dir"]))
            started = new_programs(before, after)
            assert not started, "%s: started %r" % (name, started)
            stray = {p: e for p, e in after.items() if p not in before and e == BROWSER and p not in browser}
            assert not stray, "%s: another browser: %r" % (name, stray)
            RESULTS["%s: windows closed / polls that saw one mapped" % name] = "%d / %d" % (refused, seen_mapped)
            RESULTS["%s: attempt to only the room window (ms)" % name] = round((time.time() - t0) * 1000)
        finally:
            room.close()


def case(*names):
    def run(ctx):
        attempt(ctx, names)
    run.__name__ = "_".join(names) if len(names) == 1 else "browser_pages_keys"
    return run


def camera_prompt_stays(ctx):
    """Chromium's camera prompt is drawn in the room window itself: it stays up and nothing is closed."""
    room = Room(ctx, "/media")
    try:
        assert rb.wait_until(lambda: any(r["path"] == "/media" for r in ctx.server.requests), 15)
        # The prompt's preview paints the fake camera's green; wait for it.
        green = rb.wait_until(lambda: [c for c in rb.window_colours(room.window)
                                       if int(c[1][3:5], 16) > 0x70 and int(c[1][1:3], 16) < 0x30], 15, 0.3)
        assert green, "no camera prompt with a preview in the room window"
        assert closed_windows(room.driver) == 0, "a window was closed"
        assert rb.mapped_windows() == [room.window]
        assert not [r for r in ctx.server.reports if r.get("kind") == "media"], "answered without the user"
    finally:
        room.close()

CONNECT = re.compile(r"^connect\((\d+)(<[^>]*>)?, \{sa_family=(AF_\w+)(.*)\}, \d+\) = (-?\d+)(?: (E\w+))?")
PROBE = ("2001:4860:4860::8888", 443)  # the IPv6 reachability probe: a UDP connect, nothing sent


def parse_connects(trace_dir):
    """Every connect the browser and its processes made: [(pid, family, socket, address, port, result)]."""
    found = []
    for path in glob.glob(os.path.join(trace_dir, "trace.*")):
        pid = int(path.rsplit(".", 1)[1])
        with open(path, errors="replace") as f:
            for line in f:
                m = CONNECT.match(line)
                if not m:
                    continue
                fd_info, family, rest, code, errno_name = m.group(2) or "", m.group(3), m.group(4), m.group(5), m.group(6)
                address = re.search(r'sun_path=(@?"[^"]*"|@[^,}]*)|inet_addr\("([^"]+)"\)|inet_pton\(AF_INET6, "([^"]+)"',
                                    rest)
                port = re.search(r"sin6?_port=htons\((\d+)\)", rest)
                found.append((pid, family, fd_info, next((g for g in address.groups() if g), "") if address else "",
                              int(port.group(1)) if port else None, "ok" if code == "0" else errno_name))
    return found


def connects(ctx):
    """strace -ff of the browser from start to Ctrl+W, in a network namespace with only loopback:
    no connect but to the room's server on loopback, unix sockets (X, D-Bus) and netlink, and the
    IPv6 reachability probe, which fails there; the component updater looks nothing up."""
    if not shutil.which("strace"):
        print("SKIP: strace is not installed")
        return
    trace_dir = os.path.join(ctx.base, "strace")
    os.mkdir(trace_dir)
    wrapper = os.path.join(ctx.base, "chromium-traced")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\nexec strace -ff -qq -yy -e trace=connect -e signal=none -o %s/trace %s "$@"\n'
                % (trace_dir, BROWSER))
    os.chmod(wrapper, 0o755)
    room = Room(ctx, "/hostile", "--browser", wrapper)
    t0 = time.time()
    try:
        room.wait_loaded("hostile")
        # The probe comes with the first host resolution; then some seconds of background work.
        probe = rb.wait_until(lambda: [c for c in parse_connects(trace_dir) if (c[3], c[4]) == PROBE], 15, 0.2)
        if probe:
            cmdline = (rb.proc_read(probe[0][0], "cmdline") or b"").split(b"\0")
            kind = [a.decode() for a in cmdline if a.startswith(b"--type=") or a.startswith(b"--utility-sub-type=")]
            RESULTS["connects: IPv6 probe made by, after start (s)"] = "%s, %.1f" % (
                " ".join(kind) or "the browser process", time.time() - t0)
        time.sleep(8)
        room.key("ctrl+w")
        room.driver.wait("closed", room.label, 20)
    finally:
        room.close()
    seconds = time.time() - t0
    found = parse_connects(trace_dir)
    inet = [c for c in found if c[1] in ("AF_INET", "AF_INET6")]
    room_server = [c for c in inet if c[3] == "127.0.0.1" and c[4] == ctx.server.port]
    sink = [c for c in inet if c[3] == "127.0.0.1" and c[4] == 9]  # the updater's dead loopback sink
    probe = [c for c in inet if (c[3], c[4]) == PROBE]
    unix = sorted({c[3] for c in found if c[1] == "AF_UNIX"})
    others = [c for c in found if c[1] not in ("AF_INET", "AF_INET6", "AF_UNIX", "AF_NETLINK", "AF_UNSPEC")]
    foreign = [c for c in inet if c not in room_server + sink + probe]
    RESULTS["connects: processes and threads traced, seconds"] = "%d, %.1f" % (len(glob.glob(trace_dir + "/trace.*")), seconds)
    RESULTS["connects: total / to the room server / unix / netlink"] = "%d / %d / %d / %d" % (
        len(found), len(room_server), sum(c[1] == "AF_UNIX" for c in found), sum(c[1] == "AF_NETLINK" for c in found))
    RESULTS["connects: unix socket paths"] = unix
    RESULTS["connects: IPv6 probe"] = ["pid %d %s %s -> %s" % (c[0], c[2], c[3], c[5]) for c in probe]
    RESULTS["connects: to the updater's loopback sink 127.0.0.1:9"] = len(sink)
    assert room_server, "no connect to the room's server was recorded: strace saw nothing"
    assert not foreign, "connects other than the room's: %r" % foreign
    assert not others, others
    assert not [c for c in inet if c[4] == 53], "a DNS lookup"
    assert not sink, "the component updater asked for something"
    for c in probe:
        assert "UDP" in c[2] and c[5] == "ENETUNREACH", c


TESTS = [case(name) for name in ("ctrl_n", "ctrl_t", "ctrl_shift_n", "window_open", "target_blank")] + [
    case("ctrl_h", "ctrl_j", "f12"), camera_prompt_stays, connects]


def on_hostile_server(test):
    """The case, with the test's page server serving the hostile page too."""
    def run(ctx):
        ctx.server.stop()
        ctx.server = RoomPageServer(pages={"/hostile": HOSTILE_PAGE}).start()
        test(ctx)
    run.__name__ = "test_" + test.__name__
    return run


if __name__ == "__main__":
    sys.exit(rb.main([on_hostile_server(t) for t in TESTS], __file__, root_check=False))
