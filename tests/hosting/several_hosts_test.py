#!/usr/bin/env python3
"""The room service over several Janus hosts, with room windows opened through the launcher.

usage: several_hosts_test.py PROGRAM GATE   (the program built with fake media devices and
                                             DevTools in its room windows; the gate binary)

Hosts are network namespaces on one bridge, holding 127.77.0.0/24 addresses only:
"front" runs Caddy (https://rooms.murkhalls.test, a certificate of the test's own
CA), the gate and HAProxy; "janus-a" and "janus-b" run Debian's Janus; "part-a"
and "part-b" each run the launcher as an unprivileged user whose NSS database
trusts that CA, on an X server of its own. part-a makes a room with the create
card and copies its invite from the page; part-b opens it with the join card:
both must see each other's frames decoded and show the launcher's fingerprint.
Rooms made from the launchers in turn must land on both Janus hosts, all of a
room on one. Then the first room's Janus is killed: its pages must say
"Reconnecting…" and come back on the other host with fresh frames, while the
room already there stays connected throughout. Whatever crossed the bridge
(captured there, Janus links' frames unmasked) is free of the keys and goes
between the test's addresses only; no log holds a key or a participant's address.
"""
import asyncio
import ipaddress
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "webrtc"))
sys.path.insert(0, os.path.join(ROOT, "tests", "roompage"))
TOOLS = ("ip", "janus", "caddy", "haproxy", "chromium", "Xvfb", "xdotool", "xclip", "openssl",
         "certutil", "tcpdump", "timeout", "curl")
try:
    import websockets
except ImportError:
    print("skip: python3-websockets is missing")
    sys.exit(77)
from launcher_rooms import CASCADE, Failure, LauncherRooms  # noqa: E402
from launcher_ui import wait_for as wait_until, xdo  # noqa: E402
from lifetime import end_with_parent  # noqa: E402
from loopback_capture import LoopbackCapture  # noqa: E402
from network import TestNetwork, inside  # noqa: E402
from page_devtools import PageDevTools  # noqa: E402
from room_hosts import JANUS_PORT, RoomHosts, capture_bridge  # noqa: E402
import vectors  # noqa: E402
from webrtc_test import (  # noqa: E402
    FINGERPRINT, INVITE_BUTTON, LAUNCHER_FINGERPRINT, MIN_FRAMES, PAGE_STATE, poll, run_reporting,
    state_when)

DOMAIN = "rooms.murkhalls.test"
ORIGIN = "https://" + DOMAIN
SUBNET = ipaddress.ip_network("127.77.0.0/24")
HOSTS = {"front": "127.77.0.1", "janus-a": "127.77.0.11", "janus-b": "127.77.0.12",
         "part-a": "127.77.0.21", "part-b": "127.77.0.22"}
PARTICIPANTS = ("part-a", "part-b")
MAX_SPARE_ROOMS = 8  # each lands on the other host with odds of about 1/2
LIFETIME_S = 200
INVITE = re.compile(r"%s/murkhalls/([a-z0-9-]+)\?tier=basic#key=([%s]{24})"
                    % (re.escape(ORIGIN), vectors.ALPHABET))
# Every state the page's connection line takes from now on, kept in the page.
RECORD_STATES = """(() => {
  const line = document.getElementById('connection');
  window.seenStates = [line.dataset.state];
  new MutationObserver(() => window.seenStates.push(line.dataset.state))
    .observe(line, {attributes: true, attributeFilter: ['data-state']});
  return true;
})()"""
SEEN_STATES = """(() => ({seen: window.seenStates,
                         now: document.getElementById('connection').dataset.state}))()"""


def check(cond, message):
    if not cond:
        raise Failure(message)
    print("ok:", message, flush=True)


def room_id(key, slug):
    """As the page derives it, by the Python reference of its crypto."""
    return vectors.room(key, slug, "room id", 16).hex()


class NamespaceDevTools(PageDevTools):
    """PageDevTools for a browser in another network namespace: its DevTools port
    is on that namespace's 127.0.0.1."""

    def __init__(self, profile, origin, namespace):
        super().__init__(profile, origin)
        self.namespace = namespace

    def _page_target(self, port_file):
        with inside(self.namespace):
            target = super()._page_target(port_file)
        return target

    async def connect(self, timeout=30):
        deadline = time.monotonic() + timeout
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        while not (target := self._page_target(port_file)):
            if time.monotonic() > deadline:
                raise Failure(f"no room page of {self.origin} over DevTools in {timeout}s")
            await asyncio.sleep(0.2)
        url = target["webSocketDebuggerUrl"]
        with inside(self.namespace):
            sock = socket.create_connection(("127.0.0.1", int(url.split(":")[2].split("/")[0])), 5)
        sock.setblocking(False)
        self.ws = await websockets.connect(url, sock=sock, max_size=None, origin=None)
        return self


class Participant:
    """One launcher on an X server of its own, in its host's namespace."""

    def __init__(self, host, net, program, work, ca):
        self.host = host
        self.namespace = net.namespace(host)
        self.ca = ca
        self.xvfb, self.display = start_xvfb()
        folder = os.path.join(work, host)
        os.mkdir(folder)
        self.rooms = LauncherRooms(program, folder, prefix=net.command(host, []),
                                   user_setup=self.trust_test_ca)
        self.windows = []
        self.keys = []  # of every room this launcher made

    def trust_test_ca(self, env):
        db = os.path.join(env["XDG_DATA_HOME"], "pki", "nssdb")
        os.makedirs(db, mode=0o700)
        for argv in (["-N", "--empty-password"],
                     ["-A", "-n", "murkhalls-hosting-test-ca", "-t", "C,,", "-i", self.ca]):
            subprocess.run(["certutil", "-d", "sql:" + db, *argv], check=True,
                           capture_output=True, timeout=30)

    def on_display(self):
        return _Display(self.display)

    def devtools(self, window):
        return NamespaceDevTools(os.path.join(window.folder, "profile"), ORIGIN,
                                 self.namespace).connect()

    async def create(self, slug):
        """A room from the create card; returns (window, launcher's fingerprint, invite)."""
        with self.on_display():
            window, status = self.rooms.create_room(slug, ORIGIN)
            self.windows.append(window)
            self.place(window)
            shown = LAUNCHER_FINGERPRINT.fullmatch(status[1])
            check(status[0] == "Opened encrypted incognito room: " + slug and shown,
                  f"{self.host}: launcher status {status}")
            notice = await self.copy_invite(window)
            check(notice.startswith("Invite copied"), f"{self.host}'s page copies its invite")
            invite = wait_until("the invite on the clipboard",
                                lambda: INVITE.fullmatch(clipboard()), 10)
        self.keys.append(invite.group(2))
        check(invite.group(1) == slug, f"the copied invite names the created room {slug}")
        return window, shown.group(1), invite

    async def copy_invite(self, window):
        """Clicks the page's "Copy invite" button with the mouse; returns its notice."""
        page = await self.devtools(window)
        try:
            spot = await poll("the created room's page to hold its key", lambda: state_when(
                page, lambda s: s["keyed"], INVITE_BUTTON))
            # A click can land before the window has settled where it was moved:
            # clicked again (a second copy is harmless) until the page answers.
            for _ in range(5):
                xdo("windowraise", window.wid)
                xdo("windowfocus", "--sync", window.wid)
                xdo("mousemove", "--window", window.wid, spot["x"], spot["y"], "click", 1)
                try:
                    shown = await poll("the page to answer the click", lambda: state_when(
                        page, lambda s: s["notice"], INVITE_BUTTON), 3)
                    break
                except Failure:
                    continue
            else:
                raise Failure("the page's Copy invite button took none of 5 clicks")
            return shown["notice"]
        finally:
            await page.close()

    def place(self, window):
        """Cascaded by the windows open now, not by all ever opened (the launcher
        test helper's way), so closed spares leave no window off the screen."""
        count = len(self.windows)
        xdo("windowmove", "--sync", window.wid, CASCADE[0] * count, CASCADE[1] * count)

    def join(self, invite, shown):
        with self.on_display():
            window, status = self.rooms.open_room(invite)
            self.windows.append(window)
            self.place(window)
        # A join shows no fingerprint in the launcher; if it ever does, it must agree.
        check(FINGERPRINT.findall(status[1]) in ([], [shown]),
              f"{self.host}: launcher status {status}")
        return window

    def close_window(self, window):
        with self.on_display():
            window.close()
        self.windows.remove(window)

    def close(self):
        """Closes every window and the launcher; returns the program's exit status."""
        with self.on_display():
            for window in list(self.windows):
                window.close()
            status = self.rooms.close()
        self.xvfb.terminate()
        self.xvfb.wait(10)
        return status


class _Display:
    """DISPLAY for xdotool, xclip and the launcher while one participant acts."""

    def __init__(self, display):
        self.display = display

    def __enter__(self):
        self.saved = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = self.display

    def __exit__(self, *_):
        if self.saved is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = self.saved


def start_xvfb():
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1200x24",
                             "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True,
                            preexec_fn=end_with_parent)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number.isdigit():
        proc.kill()
        raise Failure("Xvfb did not start")
    return proc, ":" + number


def clipboard():
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                       timeout=10)
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else ""


def sees_other(state):
    ok = [r for r in state["remotes"] if r["status"] == "ok"]
    return (state["connection"] == "connected" and len(state["remotes"]) == 1 and ok
            and ok[0]["painted"] >= MIN_FRAMES)


class Rooms:
    """Rooms made in the test: {room id: (name, host holding it)}."""

    def __init__(self, service):
        self.service = service
        self.live = list(service.janus_hosts)

    async def host_of(self, room):
        """(the one live Janus host holding room, its participants); fails on none or two."""
        held = {}
        for host in self.live:
            count = (await self.service.janus_rooms(host, [room]))[room]
            if count is not None:
                held[host] = count
        if len(held) != 1:
            raise Failure(f"room {room[:4]}… is on {len(held)} Janus hosts: {held}")
        return next(iter(held.items()))

    async def wait_host(self, room, participants, others=()):
        """Waits until room is on one host with that many participants; returns the host."""
        async def probe():
            try:
                found = await self.host_of(room)
            except Failure as e:
                return False, str(e)
            return found[1] == participants and found[0] not in others, found
        return (await poll(f"room {room[:4]}… with {participants} participant(s) on one host",
                           probe))[0]


async def first_room(pa, pb, rooms, figures):
    """part-a's room, joined by part-b: both see each other; returns what is known of it."""
    slug = "hosting-" + secrets.token_hex(3)
    window_a, shown, invite = await pa.create(slug)
    key = invite.group(2)
    check(shown == vectors.fingerprint(vectors.LABEL, slug, key),
          f"the launcher shows {shown}, the fingerprint of the copied invite")
    joined = time.monotonic()
    window_b = pb.join(invite.group(0), shown)
    pages = [await pa.devtools(window_a), await pb.devtools(window_b)]
    for name, page in zip(PARTICIPANTS, pages):
        state = await poll(f"{name} to see the other's frames", lambda p=page: state_when(
            p, sees_other))
        if name == "part-b":
            figures["part-b: launcher started, invite joined, to the other's frames painted, "
                    "over https (s)"] = round(time.monotonic() - joined, 2)
        check(state["fingerprint"] == shown and state["lock"] == "secure",
              f"{name} paints the other's frames decoded ({state['remotes'][0]['painted']}), "
              f"shows {state['fingerprint']} and a secure lock")
        check("#" not in state["address"], f"{name}'s address holds no key")
    room = room_id(key, slug)
    host = await rooms.wait_host(room, 2)
    check(True, f"the room's 2 participants are both on {host}, the other host has no such room")
    return {"slug": slug, "key": key, "room": room, "host": host, "pages": pages}


async def room_on_other_host(pa, pb, rooms, taken):
    """Rooms from the create cards in turn (part-b first) until one lands off `taken`;
    a room on `taken` is closed again. Returns what is known of the room kept."""
    for attempt in range(MAX_SPARE_ROOMS):
        maker = (pb, pa)[attempt % 2]
        slug = f"hosting-{attempt}-" + secrets.token_hex(3)
        window, _, invite = await maker.create(slug)
        room = room_id(invite.group(2), slug)
        host = await rooms.wait_host(room, 1)
        print(f"room {attempt + 1} from {maker.host} is on {host}", flush=True)
        if host != taken:
            page = await maker.devtools(window)
            return {"slug": slug, "key": invite.group(2), "room": room, "host": host,
                    "pages": [page], "maker": maker.host}, attempt + 1
        maker.close_window(window)
    raise Failure(f"{MAX_SPARE_ROOMS} rooms in a row landed on {taken}")


async def fail_over(service, rooms, moved, stayed, figures):
    """Kills the Janus of `moved`'s host: its pages come back on the other, `stayed` carries on."""
    for page in moved["pages"] + stayed["pages"]:
        await poll("every page to be connected", lambda p=page: state_when(
            p, lambda s: s["connection"] == "connected"))
        await page.evaluate(RECORD_STATES)
    check(set(service.balancer_states().values()) == {"UP"},
          f"HAProxy holds every Janus host up: {service.balancer_states()}")
    killed = time.monotonic()
    service.kill_janus(moved["host"])
    rooms.live.remove(moved["host"])
    for name, page in zip(PARTICIPANTS, moved["pages"]):
        await poll(f"{name}'s page to say it reconnects", lambda p=page: state_when(
            p, lambda s: "reconnecting" in s["seen"], SEEN_STATES))
    print("ok: both pages of the room on the killed host said Reconnecting…", flush=True)
    await poll("HAProxy to take the host out", lambda: asyncio.sleep(0, (
        service.balancer_states()[moved["host"]] == "DOWN", service.balancer_states())))
    figures["Janus killed to HAProxy holding its host down (s)"] = round(
        time.monotonic() - killed, 2)
    for name, page in zip(PARTICIPANTS, moved["pages"]):
        state = await poll(f"{name} to see the other's frames again", lambda p=page: state_when(
            p, sees_other))
        seen = await page.evaluate(SEEN_STATES)
        after = seen["seen"][seen["seen"].index("reconnecting"):]
        check(after[-1] == "connected" and state["remotes"][0]["status"] == "ok",
              f"{name} is connected again and paints {state['remotes'][0]['painted']} fresh "
              f"frames decoded (its states since the kill: {after})")
    figures["Janus killed to both pages painting again (s)"] = round(time.monotonic() - killed, 2)
    host = await rooms.wait_host(moved["room"], 2)
    check(host == stayed["host"], f"the room is now on {host}, with both participants")
    seen = await stayed["pages"][0].evaluate(SEEN_STATES)
    state = await stayed["pages"][0].evaluate(PAGE_STATE)
    check(set(seen["seen"]) == {"connected"} and seen["now"] == "connected"
          and state["connection"] == "connected",
          f"the room on {stayed['host']} stayed connected throughout ({seen['seen']})")
    count = (await service.janus_rooms(stayed["host"], [stayed["room"]]))[stayed["room"]]
    check(count == 1, f"its participant is still in it on {stayed['host']}")


# (address, status Caddy must answer with, where it sends the browser to)
FRONT_ANSWERS = [
    (ORIGIN + "/murkhalls/config.json", "200", ""),
    (ORIGIN + "/murkhalls/assets/main.js", "200", ""),
    (ORIGIN + "/", "404", ""),
    (ORIGIN + "/index.html", "404", ""),
    (ORIGIN + "/other/murkhalls/config.json", "404", ""),
    (f"http://{DOMAIN}/murkhalls/room?tier=basic", "308", ORIGIN + "/murkhalls/room?tier=basic"),
]


def check_front(net, ca, answers=FRONT_ANSWERS):
    """What Caddy answers a participant's host, over https under the test's CA."""
    for url, status, location in answers:
        r = subprocess.run(net.command("part-a", [
            "curl", "-sS", "--cacert", ca, "-o", "/dev/null", "-D", "-", "-w",
            "%{http_code} %{redirect_url}", url]), capture_output=True, text=True, timeout=30)
        heads, _, answer = r.stdout.rpartition("\n")  # -w's line comes last
        hsts = re.search(r"(?im)^strict-transport-security: max-age=(\d+)", heads)
        check(r.returncode == 0 and answer.split(" ") == [status, location]
              and (url.startswith("http:") or (hsts and int(hsts.group(1)) >= 31536000)),
              f"{url}: Caddy answers {answer.strip()}" + ("" if url.startswith("http:") else
                                                          " with HSTS"))


async def check_janus_wants_secret(service, namespace):
    """A participant's host can reach each Janus host's port (nothing here walls
    it off): without the API secret, or with another, Janus refuses it."""
    for host in service.janus_hosts:
        for secret in (None, secrets.token_urlsafe(32)):
            async with service.janus_link(host, namespace, secret) as janus:
                answer = await janus.call({"janus": "create"}, refused_ok=True)
            check(answer["janus"] == "error" and answer["error"]["code"] == 403,
                  f"{host}'s Janus refuses a session {'with another' if secret else 'without an'} "
                  f"API secret: {answer.get('error')}")


async def scenario(pa, pb, service, figures):
    started = service.started
    await check_janus_wants_secret(service, pa.namespace)
    rooms = Rooms(service)
    first = await first_room(pa, pb, rooms, figures)
    other, made = await room_on_other_host(pa, pb, rooms, first["host"])
    figures["rooms made until both hosts held one"] = made
    check(other["host"] != first["host"],
          f"rooms spread: {first['host']} holds the first, {other['host']} the room from "
          f"{other['maker']}")
    try:
        await fail_over(service, rooms, first, other, figures)
        used = service.cpu_seconds()
        figures[f"CPU time of each server over the {time.monotonic() - started:.0f} s "
                "since they started (s)"] = used
    finally:
        for page in first["pages"] + other["pages"]:
            await page.close()


def check_capture(capture, pcap, keys, logs):
    texts = capture.texts()
    janus_read = b"".join(t for port, t in texts if port == JANUS_PORT)
    # The pins and room requests prove the capture sees what each Janus read,
    # frames unmasked, so a key sent there would be seen too.
    check(janus_read.count(b'"janus":"message"') >= 6 and b'"pin":"' in janus_read
          and len(capture.udp) > 1000,
          f"the bridge capture holds the Janus links ({len(janus_read)} bytes read by Janus) and "
          f"{len(capture.udp)} media packets")
    everything = [t for _, t in texts] + capture.udp
    check(not any(k.encode() in t for k in keys for t in everything),
          "no byte on the bridge (Janus links, TLS, media) holds a room key")
    shown = subprocess.run(["tcpdump", "-nn", "-r", pcap, "-q"], capture_output=True, text=True,
                           timeout=60).stdout.splitlines()
    pairs, reports = set(), 0
    for line in shown:
        found = re.findall(r" IP (\d+\.\d+\.\d+\.\d+)(?:\.\d+)? > (\d+\.\d+\.\d+\.\d+)", line)
        # A host joining a multicast group says so to the link (IGMPv3 reports to
        # 224.0.0.22, from 0.0.0.0 before it has its address); it goes no
        # further, and is counted apart.
        if found and found[0][1] == "224.0.0.22" and "igmp" in line:
            reports += 1
            continue
        pairs.add(found[0] if found else ("other", line) if " ARP" not in line else ("arp", "arp"))
    outside = [p for p in pairs if p != ("arp", "arp") and (p[0] == "other" or not all(
        ipaddress.ip_address(a) in SUBNET for a in p))]
    check(len(shown) > 1000 and not outside,
          f"all {len(shown)} frames on the bridge go between the test's addresses "
          f"({len(pairs)} pairs, {reports} IGMP reports, ARP); outside: {outside[:3]}")
    participants = [HOSTS[h] for h in PARTICIPANTS]
    for name, text in logs.items():
        check(not any(k in text for k in keys) and not any(a in text for a in participants),
              f"{name}'s log ({len(text)} characters) holds no key and no participant's address")


def run(program, gate, work, figures):
    net = TestNetwork("mh" + secrets.token_hex(2), HOSTS, {DOMAIN: HOSTS["front"]})
    service = capture = None
    participants, status = {}, {}
    try:
        net.create()
        for host in HOSTS:
            held = net.addresses(host)
            check(held == sorted(["127.0.0.1/8", HOSTS[host] + "/24"]),
                  f"{host} holds loopback-range addresses only: {' '.join(held)}")
        with inside(net.bridge):
            capture = LoopbackCapture([JANUS_PORT, 443], interface=None)
        pcap = os.path.join(work, "bridge.pcap")
        with capture_bridge(net, pcap):
            service = RoomHosts(net, gate, DOMAIN, LIFETIME_S)
            service.start()
            check_front(net, service.tls["ca"])
            try:
                for host in PARTICIPANTS:
                    participants[host] = Participant(host, net, program, work, service.tls["ca"])
                asyncio.run(scenario(*participants.values(), service, figures))
            finally:
                for host, participant in participants.items():
                    status[host] = participant.close()
            # Caddy's error lines carry the client's address: with the gate gone,
            # a request fails, and the log check below finds no address of it.
            service.stop_one("gate")
            check_front(net, service.tls["ca"], [(ORIGIN + "/murkhalls/config.json", "502", "")])
            service.stop()
        capture.stop()
        for host, code in status.items():
            check(code == 0, f"{host}'s launcher ended by itself once its windows closed")
        logs = service.all_logs()
        logs.update({f"{h}'s launcher": p.rooms.log_text() for h, p in participants.items()})
        keys = [key for p in participants.values() for key in p.keys]
        check_capture(capture, pcap, keys, logs)
    finally:
        if capture:
            capture.stop()
        if service:
            service.stop()
            service.remove()
        net.remove()
    check(not net.leftovers(), "the test's namespaces and /etc/netns folders are gone")


def missing_tool():
    for tool in TOOLS:
        if not shutil.which(tool):
            return tool
    return None


def main():
    if len(sys.argv) != 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        print("skip: network namespaces need root")
        return 77
    tool = missing_tool()
    if tool:
        print(f"skip: {tool} is not installed (scripts/install-deps.sh --test)")
        return 77
    # Stopped from outside (CTest's timeout): still close windows, servers and namespaces.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("hosting: terminated"))
    return run_reporting("hosting", run, (Failure, AssertionError))


if __name__ == "__main__":
    sys.exit(main())
