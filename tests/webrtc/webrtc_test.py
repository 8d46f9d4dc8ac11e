#!/usr/bin/env python3
"""The shipped room page, gate and Janus, with room windows opened through the launcher.

usage: webrtc_test.py PROGRAM GATE   (the program built with fake media devices and
                                      DevTools in its room windows; the gate binary)

Runs in a private network namespace of loopback addresses only. Janus (the
service's configuration) and the gate serve service/page; a second gate on
the same Janus serves a copy of the page whose keys.js derives other media
and chat keys from the same passphrase, so its window gets into the same room
(room id and pin are the same) holding the wrong keys. The first window is
the room made with the launcher's create card; its page's "Copy invite"
button gives the invite the second window opens through the join card; the
third opens that invite's key on the other gate. The two with the key must
see each other, read each other's chat and show the fingerprint the
launcher's status bar shows; the third must
receive frames and messages, decode none and say "Different key". Whatever
the gates read from the pages (captured on lo, WebSocket frames unmasked) and
every log must be free of the key. A plain Janus API client through the gate
is refused without the pin derived from the key and with another pin.
"""
import asyncio
import base64
import hashlib
import hmac
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "gate"))
try:
    import websockets  # noqa: F401  (page_devtools needs it)
except ImportError:
    print("skip: python3-websockets is missing")
    sys.exit(77)
from launcher_rooms import Failure, LauncherRooms  # noqa: E402
from launcher_ui import wait_for as wait_until, xdo  # noqa: E402
from lifetime import bounded, end_with_parent  # noqa: E402
from loopback_capture import LoopbackCapture  # noqa: E402
from page_devtools import PageDevTools  # noqa: E402
import private_network  # noqa: E402
from room_service import LABEL, JanusClient, RoomService, free_port, wait_for  # noqa: E402

PAGE_DIR = os.path.join(ROOT, "service", "page")
OTHER_KEYS = {'"media", 16': '"media, another key", 16', '"chat", 32': '"chat, another key", 32'}
MIN_FRAMES = 30  # 2 s of video at 15 fps
WAIT_S = 45
LIFETIME_S = 150
FINGERPRINT = re.compile(r"[0-9A-F]{2}(?:-[0-9A-F]{2}){5}")
LAUNCHER_FINGERPRINT = re.compile(r"Key Fingerprint: (%s)" % FINGERPRINT.pattern)
INVITE = re.compile(r"(http://[0-9.:]+)/murkhalls/([a-z0-9-]+)\?tier=basic#key=([%s]{24})"
                    % "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789")

# What a room page shows, read in the page.
PAGE_STATE = """(() => {
  const frames = (t) => t.querySelector('video')?.getVideoPlaybackQuality().totalVideoFrames || 0;
  const cost = document.getElementById('cost').textContent.match(/received \\((\\d+)\\)/);
  return {
    address: location.href,
    connection: document.getElementById('connection').dataset.state,
    lock: document.getElementById('lock').dataset.state,
    lockText: document.getElementById('lock').textContent,
    fingerprint: document.getElementById('fingerprint').textContent,
    remotes: [...document.querySelectorAll('.tile:not([data-status="self"])')].map((t) => ({
      status: t.dataset.status, badge: t.querySelector('.badge')?.textContent || '',
      painted: frames(t)})),
    received: cost ? Number(cost[1]) : 0,
    chat: document.getElementById('chatList').textContent,
    chatProblems: document.querySelectorAll('#chatList .problem').length,
  };
})()"""
# Where a click lands on the invite button, in the window's X coordinates: the
# frame is what outer adds to inner size, as wide on each side as at the bottom.
INVITE_BUTTON = """(() => {
  const r = document.getElementById('inviteButton').getBoundingClientRect();
  const side = (outerWidth - innerWidth) / 2;
  return {keyed: /^[0-9A-F-]{17}$/.test(document.getElementById('fingerprint').textContent),
          x: Math.round(side + r.x + r.width / 2),
          y: Math.round(outerHeight - innerHeight - side + r.y + r.height / 2),
          notice: document.getElementById('notice').textContent};
})()"""
SEND_CHAT = """((text) => {
  document.getElementById('chatInput').value = text;
  document.getElementById('chatForm').requestSubmit();
  return true;
})(%s)"""


def check(cond, message):
    if not cond:
        raise Failure(message)
    print("ok:", message, flush=True)


def fingerprint(slug, key):
    """As the launcher computes it (native/src/room/encrypted_room.cpp)."""
    digest = hashlib.sha256((LABEL + slug + ":" + key).encode()).digest()
    return "-".join(f"{b:02X}" for b in digest[:6])


def derive(key, slug, info, size):
    """HKDF-SHA-256 as the room page derives what the server sees."""
    prk = hmac.new(("murkhalls/v1/" + slug).encode(), key.encode(), hashlib.sha256).digest()
    return hmac.new(prk, info.encode() + b"\x01", hashlib.sha256).digest()[:size]


async def plain_client_join(origin, room, pin):
    """A Janus API client no one here wrote the page of: joins as a publisher
    through the gate; returns the gate's refusal or VideoRoom's answer."""
    url = origin.replace("http://", "ws://") + f"/murkhalls/signal/{room[:4]}?tier=basic"
    async with websockets.connect(url, subprotocols=["janus-protocol"], origin=origin) as ws:
        client = JanusClient(ws)
        await client.create_session()
        handle = await client.attach("janus.plugin.videoroom")
        body = {"request": "join", "ptype": "publisher", "room": room}
        if pin is not None:
            body["pin"] = pin
        answer = await client.message(handle, body)
        if answer.get("janus") == "error":
            return answer["error"]
        return answer.get("plugindata", {}).get("data", {})


async def check_plain_clients(origin, key, slug):
    room = derive(key, slug, "room id", 16).hex()
    pin = base64.urlsafe_b64encode(derive(key, slug, "join secret", 16)).decode().rstrip("=")
    wrong = base64.urlsafe_b64encode(secrets.token_bytes(16)).decode().rstrip("=")
    refused = await plain_client_join(origin, room, None)
    check(refused.get("code") == 403, f"a plain client without the pin is refused: {refused}")
    refused = await plain_client_join(origin, room, wrong)
    check(refused.get("error_code") and "publishers" not in refused,
          f"a plain client with another pin is refused by Janus: {refused.get('error')}")
    joined = await plain_client_join(origin, room, pin)
    check(joined.get("videoroom") == "joined" and len(joined.get("publishers", [])) == 3,
          "with the pin a plain client gets in and sees the 3 senders (their frames "
          "sealed as shown above)")


def other_keys_page(work):
    """A copy of the page whose keys.js derives other media and chat keys."""
    folder = os.path.join(work, "other-keys-page")
    shutil.copytree(PAGE_DIR, folder)
    path = os.path.join(folder, "keys.js")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for old, new in OTHER_KEYS.items():
        if old not in text:
            raise Failure(f"keys.js no longer derives with {old}: update this test")
        text = text.replace(old, new)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return folder


def second_gate(service, page_dir):
    """Another gate on the same Janus, serving page_dir; returns (process, origin)."""
    port = free_port()
    origin = f"http://127.0.0.1:{port}"
    log = open(os.path.join(service.runtime, "gate2.log"), "w")
    proc = subprocess.Popen(
        bounded([service.gate, "--listen", f"127.0.0.1:{port}", "--page-dir", page_dir,
                 "--janus", "ws+unix:" + service.socket, "--admin-key-file", service.key_file,
                 "--fingerprint-label", LABEL, "--origin", origin], LIFETIME_S),
        stdout=log, stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=end_with_parent)
    wait_for(lambda: "connected to Janus" in open(log.name).read(), 15, "the second gate")
    return proc, origin, log.name


async def poll(what, probe, timeout=WAIT_S):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = await probe()
        if last[0]:
            return last[1]
        await asyncio.sleep(0.1)
    raise Failure(f"timed out waiting for {what}; last seen: {last[1]}")


def keyed_view(state):
    """Sees the other keyed window painting and the intruder as a different key."""
    statuses = sorted(r["status"] for r in state["remotes"])
    ok = [r for r in state["remotes"] if r["status"] == "ok"]
    return (statuses == ["different-key", "ok"] and ok[0]["painted"] >= MIN_FRAMES
            and state["connection"] == "connected")


def intruder_view(state):
    # Names it cannot open either; still one tile for each of the two others
    # (a feed and its sender's chat entry are one participant), each saying
    # "Different key".
    statuses = {r["status"] for r in state["remotes"]}
    return (len(state["remotes"]) == 2 and statuses == {"different-key"}
            and state["received"] >= 2 * MIN_FRAMES and state["lock"] == "warning")


async def read_pages(pages, fingerprint, clicked, figures):
    alice, bob, mallory = pages["alice"], pages["bob"], pages["mallory"]
    await poll("bob's first remote frame", lambda: state_when(
        bob, lambda s: any(r["painted"] > 0 for r in s["remotes"])))
    figures["bob's join click to his first remote frame painted (s)"] = round(
        time.monotonic() - clicked["bob"], 2)
    for name in ("alice", "bob"):
        state = await poll(f"{name} to see both others", lambda p=pages[name]: state_when(
            p, keyed_view))
        painted = [r["painted"] for r in state["remotes"] if r["status"] == "ok"][0]
        print(f"ok: {name} paints the other keyed window ({painted} frames) and shows the "
              "third as a different key", flush=True)
        check(state["fingerprint"] == fingerprint,
              f"{name}'s page shows {state['fingerprint']}, the launcher {fingerprint}")
        check("#" not in state["address"] and "key=" not in state["address"],
              f"{name}'s address holds no key: {state['address']}")
        check(state["lock"] == "warning", f"{name}'s lock warns: {state['lockText']!r}")
    state = await poll("mallory to fail on both", lambda: state_when(mallory, intruder_view))
    painted = sum(r["painted"] for r in state["remotes"])
    check(painted == 0 and all("Different key" in r["badge"] for r in state["remotes"]),
          f"mallory received {state['received']} frames, painted {painted}, and says "
          f"{state['remotes'][0]['badge']!r}")
    check(state["fingerprint"] == fingerprint,
          f"mallory's page shows {state['fingerprint']}, the launcher {fingerprint}")
    # The page updates its counts now and then: wait for the next.
    later = await poll("mallory's count to grow", lambda: state_when(
        mallory, lambda s: s["received"] > state["received"]))
    check(later["received"] > state["received"] and sum(r["painted"] for r in later["remotes"]) == 0,
          f"mallory keeps receiving ({state['received']} -> {later['received']}) and paints none")

    text = "hello from alice " + secrets.token_hex(4)
    await alice.evaluate(SEND_CHAT % repr(text))
    await poll("bob to read alice's message", lambda: state_when(bob, lambda s: text in s["chat"]))
    print("ok: bob reads alice's chat message", flush=True)
    got = await poll("mallory to fail on the message", lambda: state_when(
        mallory, lambda s: s["chatProblems"] > 0))
    check(text not in got["chat"], "mallory receives the message and cannot read it")


async def state_when(page, predicate, expression=PAGE_STATE):
    state = await page.evaluate(expression)
    return predicate(state), state


async def press_copy_invite(window, origin):
    """Clicks the page's "Copy invite" button with the mouse; returns the notice it shows."""
    page = await PageDevTools(os.path.join(window.folder, "profile"), origin).connect()
    try:
        spot = await poll("the created room's page to hold its key", lambda: state_when(
            page, lambda s: s["keyed"], INVITE_BUTTON))
        xdo("windowfocus", "--sync", window.wid)
        xdo("mousemove", "--window", window.wid, spot["x"], spot["y"], "click", 1)
        shown = await poll("the page to answer the click", lambda: state_when(
            page, lambda s: s["notice"], INVITE_BUTTON))
        return shown["notice"]
    finally:
        await page.close()


def clipboard():
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                       timeout=10)
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else ""


def create_room(rooms, slug, origin):
    """Alice's room, from the create card; returns (window, launcher's fingerprint, invite)."""
    window, status = rooms.create_room(slug, origin)
    shown = LAUNCHER_FINGERPRINT.fullmatch(status[1])
    check(status[0] == "Opened encrypted incognito room: " + slug and shown,
          f"alice: launcher status {status}")
    notice = asyncio.run(press_copy_invite(window, origin))
    check(notice.startswith("Invite copied"), f"alice's page copies its invite: {notice!r}")
    invite = wait_until("the invite on the clipboard", lambda: INVITE.fullmatch(clipboard()), 10)
    check(invite.group(1, 2) == (origin, slug),
          f"the copied invite names the created room: {invite.group(1, 2)}")
    return window, shown.group(1), invite.group(0)


async def watch(windows, origins, fingerprint_shown, key, slug, clicked, figures):
    pages = {}
    try:
        for name, window in windows.items():
            pages[name] = await PageDevTools(os.path.join(window.folder, "profile"),
                                             origins[name]).connect()
        await read_pages(pages, fingerprint_shown, clicked, figures)
        await check_plain_clients(origins["alice"], key, slug)
    finally:
        for page in pages.values():
            await page.close()


def check_sandboxed(window, name):
    renderers = []
    for pid in window.processes():
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"--type=renderer" not in f.read():
                    continue
            with open(f"/proc/{pid}/status", encoding="utf-8") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            renderers.append(fields["Seccomp"].strip())
        except OSError:
            pass
    check(renderers and all(mode == "2" for mode in renderers),
          f"{name}'s renderers run under the seccomp sandbox ({len(renderers)} renderer(s))")


def check_no_key(capture, logs, key, slug):
    texts = capture.texts()
    read = b"".join(t for _, t in texts)
    signalling = read.count(b'"janus":"message"')
    # The slug in the page requests and the pins in the joins prove the capture
    # sees heads and unmasked frames, so a key there would be seen too.
    check(len(texts) >= 6 and signalling >= 6 and f"/murkhalls/{slug}".encode() in read
          and b'"pin":"' in read,
          f"the capture holds what the gates read: {len(texts)} connections, "
          f"{signalling} signalling messages, {len(capture.udp)} UDP payloads")
    forms = [key.encode()]
    check(not any(f in t for _, t in texts for f in forms),
          "no byte the gates read from the pages holds the key")
    check(not any(f in u for u in capture.udp for f in forms), "no media packet holds the key")
    for what, text in logs.items():
        check(key not in text, f"no key in {what} ({len(text)} characters)")


def run(program, gate, work, figures):
    for tool in ("janus", "ip", "xdotool", "xclip"):
        if not shutil.which(tool):
            raise Failure(tool + " is not installed (scripts/install-deps.sh)")
    slug = "video-" + secrets.token_hex(4)
    key = None
    service = RoomService(gate, lifetime_s=LIFETIME_S, ice_address=private_network.ICE_ADDRESS,
                          page_dir=PAGE_DIR)
    rooms = LauncherRooms(program, work)
    windows, other = {}, None
    capture = None
    try:
        service.start()
        capture = LoopbackCapture([service.port])
        other, other_origin, other_log = second_gate(service, other_keys_page(work))
        capture.add_port(int(other_origin.rsplit(":", 1)[1]))
        origins = {"alice": service.origin, "bob": service.origin, "mallory": other_origin}
        windows["alice"], launcher_fingerprint, invite = create_room(rooms, slug, service.origin)
        key = INVITE.fullmatch(invite).group(3)
        # Not what the pages are compared with: proves the invite holds the launcher's key.
        check(launcher_fingerprint == fingerprint(slug, key),
              f"the launcher shows {launcher_fingerprint}, the fingerprint of the copied invite")
        invites = {"bob": invite, "mallory": invite.replace(service.origin, other_origin, 1)}
        clicked = {}
        for name, url in invites.items():
            clicked[name] = time.monotonic()
            windows[name], status = rooms.open_room(url)
            # A join shows no fingerprint in the launcher; if it ever does, it must agree.
            shown = FINGERPRINT.findall(status[1])
            check(shown in ([], [launcher_fingerprint]), f"{name}: launcher status {status}")
        asyncio.run(watch(windows, origins, launcher_fingerprint, key, slug, clicked, figures))
        for name, window in windows.items():
            check_sandboxed(window, name)
    finally:
        for window in windows.values():
            window.close()
        exit_status = rooms.close()
        if capture:
            capture.stop()
        service.end(other)
        logs = {}
        if os.path.exists(service.gate_log_path):
            logs = {"the gate's log": service.gate_log(), "Janus's log": service.janus_log()}
            if other:
                logs["the second gate's log"] = open(other_log).read()
        logs["the program's output"] = rooms.log_text()
        service.stop()
    for name, window in windows.items():
        check(not window.processes() and not os.path.exists(window.folder),
              f"{name}'s browser is gone and its profile removed")
    check(exit_status == 0, f"the program ended by itself, exit {exit_status}")
    check_no_key(capture, logs, key, slug)


def main():
    if len(sys.argv) != 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    if not private_network.in_private_network():
        return private_network.rerun_inside([os.path.abspath(__file__), *sys.argv[1:]])
    if not os.environ.get("DISPLAY"):
        print("webrtc: DISPLAY is not set (run under xvfb-run)", file=sys.stderr)
        return 1
    addresses = private_network.bring_up_loopback()
    print("ok: the namespace holds only loopback addresses: " + " ".join(addresses))
    # Stopped from outside (CTest's timeout): still close windows and servers.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("webrtc: terminated"))
    return run_reporting("webrtc", run)


def run_reporting(name, run, failures=(Failure,)):
    """Runs run(program, page_dir, work, figures) in a work folder it removes after;
    prints the figures and the outcome, and gives the exit status."""
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix=f"murkhalls-{name}-")
    figures = {}
    try:
        run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), work, figures)
    except failures as e:
        print("FAIL:", e, file=sys.stderr, flush=True)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for figure, value in figures.items():
        print(f"figure: {figure}: {value}")
    print("%s: all checks passed in %.1fs" % (name, time.monotonic() - started), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
