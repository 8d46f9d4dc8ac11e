#!/usr/bin/env python3
"""End-to-end encrypted video room on a real SFU, under the X server named by DISPLAY.

usage: webrtc_test.py

Debian's Janus (VideoRoom) and the loopback room server run in a private
network namespace that holds only loopback addresses, so nothing can leave the
machine. Two room windows with the right key must each show the other's video
with frames advancing; a third window with a wrong key must decode nothing,
while receiving the same frames (so what the SFU relays is ciphertext, and the
senders' transforms really ran). What Janus recorded is decrypted here with the
room key too. No log or report may hold a key.
"""
import json
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from janus_server import JanusServer  # noqa: E402
from room_window import ChromiumRooms  # noqa: E402
import frame_record  # noqa: E402
from lifetime import bounded, end_with_parent  # noqa: E402

IN_NAMESPACE = "MURKHALLS_WEBRTC_NETNS"
ROOM_SERVER = os.path.join(HERE, "..", "e2e", "room_server.py")
JANUS_PORT = 8088  # the namespace is private, so fixed ports cannot clash
ICE_ADDRESS = "127.0.0.2"
MIN_FRAMES = 30  # 2 s of video at 15 fps
CONNECT_TIMEOUT_S = 45
ADVANCE_S = 2.0
SERVER_LIFETIME_S = 150
LOOPBACK_ROUTE = re.compile(r"^127\.\d+\.\d+\.\d+:\d+ -> 127\.\d+\.\d+\.\d+:\d+ udp$")


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)
    print("ok:", message, flush=True)


def enter_private_network():
    """Re-runs this script in a new user and network namespace; returns its exit code."""
    env = dict(os.environ, **{IN_NAMESPACE: "1"})
    cmd = ["unshare", "--user", "--map-root-user", "--net", "--",
           sys.executable, os.path.abspath(__file__), *sys.argv[1:]]
    return subprocess.run(cmd, env=env, preexec_fn=end_with_parent).returncode


def bring_up_loopback():
    # Chromium and Janus gather no ICE candidates on an interface flagged as
    # loopback, so a veth pair carries a second loopback address for both.
    commands = [
        ["ip", "link", "set", "lo", "up"],
        ["ip", "link", "add", "murk-ice", "type", "veth", "peer", "name", "murk-peer"],
        ["ip", "link", "set", "murk-ice", "addrgenmode", "none"],
        ["ip", "link", "set", "murk-peer", "addrgenmode", "none"],
        ["ip", "addr", "add", ICE_ADDRESS + "/32", "dev", "murk-ice"],
        ["ip", "link", "set", "murk-peer", "up"],
        ["ip", "link", "set", "murk-ice", "up"],
    ]
    for cmd in commands:
        subprocess.run(cmd, check=True, timeout=10)
    shown = subprocess.run(["ip", "-o", "addr"], check=True, capture_output=True, text=True,
                           timeout=10).stdout
    addresses = [line.split()[3] for line in shown.splitlines()]
    check(all(a.startswith("127.") or a == "::1/128" for a in addresses),
          "the namespace holds only loopback addresses: " + " ".join(addresses))


def start_room_server(work, janus_url):
    proc = subprocess.Popen(
        bounded([sys.executable, ROOM_SERVER, "--port", "0",
                 "--log", os.path.join(work, "requests.log"),
                 "--reports", os.path.join(work, "reports.jsonl"),
                 "--video-room", os.path.join(HERE, "page"), "--janus", janus_url],
                SERVER_LIFETIME_S),
        stdout=subprocess.PIPE, text=True, start_new_session=True, preexec_fn=end_with_parent)
    line = proc.stdout.readline()
    if not line.startswith("listening on "):
        proc.kill()
        raise Failure("room server did not start: " + line)
    return proc, line.split()[-1]


def latest_reports(origin):
    """The newest report of each peer."""
    with urllib.request.urlopen(origin + "/reports", timeout=5) as r:
        reports = json.load(r)
    newest = {}
    for rep in reports:
        if "peer" in rep:
            newest[rep["peer"]] = rep
    return newest


def remote(reports, viewer, sender):
    return reports.get(viewer, {}).get("remotes", {}).get(sender)


def frames(view, kind="video"):
    return (view or {}).get("frames", {}).get(kind, {})


def all_views_flowing(reports, keyed, intruder):
    """Every window receives every other's video; keyed windows also paint it."""
    for viewer in keyed + [intruder]:
        for sender in keyed + [intruder]:
            if viewer == sender:
                continue
            view = remote(reports, viewer, sender)
            if frames(view).get("received", 0) < MIN_FRAMES:
                return False
            if viewer != intruder and sender != intruder and view["painted"] < MIN_FRAMES:
                return False
    return True


def keyed_failures(reports, keyed):
    """[(viewer, sender, failed frames)] between windows that hold the same key."""
    found = []
    for viewer in keyed:
        for sender in keyed:
            failed = frames(remote(reports, viewer, sender)).get("failed", 0)
            if viewer != sender and failed:
                found.append((viewer, sender, failed))
    return found


def wait_for_flow(origin, keyed, intruder):
    deadline = time.monotonic() + CONNECT_TIMEOUT_S
    reports = {}
    while time.monotonic() < deadline:
        reports = latest_reports(origin)
        # A frame sent in the clear fails at a keyed receiver: stop at once.
        failures = keyed_failures(reports, keyed)
        if failures:
            raise Failure("frames failed to decrypt between windows holding the key "
                          "(viewer, sender, frames): %s" % failures)
        if all_views_flowing(reports, keyed, intruder):
            return reports
        time.sleep(0.5)
    raise Failure("video did not flow between all windows in %ds; last reports:\n%s"
                  % (CONNECT_TIMEOUT_S, json.dumps(reports, indent=1)))


def check_keyed_pair(before, after, viewer, sender):
    old, new = remote(before, viewer, sender), remote(after, viewer, sender)
    v = frames(new)
    check(v["decrypted"] >= MIN_FRAMES and v["failed"] == 0,
          f"{viewer} decrypts {sender}'s video: {v['decrypted']} frames, 0 failures")
    a = frames(new, "audio")
    check(a.get("decrypted", 0) > 0 and a.get("failed", 1) == 0,
          f"{viewer} decrypts {sender}'s audio: {a.get('decrypted')} frames, 0 failures")
    check(new["framesDecoded"] >= MIN_FRAMES and new["width"] > 0,
          f"{viewer} decodes {sender}'s video: {new['framesDecoded']} frames at "
          f"{new['width']}x{new['height']}")
    check(new["painted"] > old["painted"] and new["mediaTime"] > old["mediaTime"]
          and new["currentTime"] > old["currentTime"],
          f"{viewer} shows {sender}'s frames advancing: painted {old['painted']} -> "
          f"{new['painted']}, frame time {old['mediaTime']:.2f} -> {new['mediaTime']:.2f} s, "
          f"currentTime {old['currentTime']:.2f} -> {new['currentTime']:.2f} s")


def check_undecodable(before, after, viewer, sender):
    old, new = remote(before, viewer, sender), remote(after, viewer, sender)
    for kind in ("video", "audio"):
        f = frames(new, kind)
        check(f.get("received", 0) > 0 and f.get("decrypted") == 0
              and f.get("failed") == f.get("received"),
              f"{viewer} receives {sender}'s {kind} but decrypts none: "
              f"{f.get('failed')} of {f.get('received')} frames fail")
    check(frames(new)["received"] > frames(old)["received"],
          f"{viewer} keeps receiving {sender}'s video frames "
          f"({frames(old)['received']} -> {frames(new)['received']})")
    check(new["framesDecoded"] == 0 and new["painted"] == 0 and new["width"] == 0,
          f"{viewer} renders nothing of {sender}: framesDecoded {new['framesDecoded']}, "
          f"painted {new['painted']}, width {new['width']}")


def check_sandboxed(window, name):
    renderers = []
    tree = window.processes()
    for pid in tree:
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
          f"{name}'s renderers run under the seccomp sandbox ({len(renderers)} renderer(s) "
          f"in a tree of {len(tree)} processes)")


def check_no_key(texts, keys):
    forms = {form for key in keys for form in (key, urllib.parse.quote(key, safe=""))}
    for what, text in texts.items():
        check(not any(form in text for form in forms),
              f"no key in {what} ({len(text)} characters checked)")


def check_routes(reports):
    """Every connection ICE chose runs between loopback addresses over UDP."""
    routes = []
    for peer, rep in sorted(reports.items()):
        routes.append(rep.get("sendRoute"))
        routes += [view.get("route") for _, view in sorted(rep["remotes"].items())]
    check(all(r and LOOPBACK_ROUTE.match(r) for r in routes),
          "every connection runs on loopback: " + ", ".join(sorted(set(
              re.sub(r":\d+", "", r or "none") for r in routes))))


def check_media(before, after, keyed, intruder):
    for viewer in keyed:
        for sender in keyed:
            if viewer != sender:
                check_keyed_pair(before, after, viewer, sender)
        check_undecodable(before, after, viewer, intruder)
        check_undecodable(before, after, intruder, viewer)
    for peer in keyed + [intruder]:
        sent = after[peer]["sent"]
        check(sent.get("video", 0) >= MIN_FRAMES and sent.get("audio", 0) > 0,
              f"{peer}'s sender transforms sealed {sent.get('video')} video and "
              f"{sent.get('audio')} audio frames")
        check(not after[peer]["errors"], f"{peer}'s page reports no errors {after[peer]['errors']}")


def check_traces(work, janus, slug, keys):
    with open(os.path.join(work, "requests.log"), encoding="utf-8") as f:
        request_log = f.read()
    check(f"GET /murkhalls/{slug}?tier=basic&peer=alice" in request_log,
          "the room server logged the room page requests")
    with open(os.path.join(work, "reports.jsonl"), encoding="utf-8") as f:
        reports_text = f.read()
    check_no_key({"the room server's request log": request_log,
                  "the room pages' reports": reports_text,
                  "the Janus log": janus.log_text()}, keys)


def show_diagnostics(work):
    """After a failure: each page's last report and the end of each log."""
    reports = os.path.join(work, "reports.jsonl")
    if os.path.exists(reports):
        newest = {}
        with open(reports, encoding="utf-8") as f:
            for line in f:
                rep = json.loads(line)
                newest[rep.get("peer")] = rep
        print(json.dumps(newest, indent=1), file=sys.stderr)
    for folder, _, names in os.walk(work):
        for name in names:
            if name.endswith(".log"):
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    tail = f.read().splitlines()[-15:]
                print("== " + name, *tail, sep="\n", file=sys.stderr)


def run(work, started):
    for tool in ("janus", "ip", "unshare"):
        if not shutil.which(tool):
            raise Failure(tool + " is not installed (scripts/install-deps.sh)")
    bring_up_loopback()
    slug = "video-" + secrets.token_hex(4)
    key, wrong_key = secrets.token_urlsafe(24), secrets.token_urlsafe(24)
    keyed, intruder = ["alice", "bob"], "mallory"
    keys = {"alice": key, "bob": key, intruder: wrong_key}
    recordings = os.path.join(work, "recordings")
    os.mkdir(recordings)
    janus = JanusServer(os.path.join(work, "janus"), JANUS_PORT, ICE_ADDRESS,
                        {slug: recordings}, lifetime_s=SERVER_LIFETIME_S)
    server, windows = None, {}
    try:
        info = janus.wait_ready()
        check("janus.plugin.videoroom" in info.get("plugins", {}),
              "Janus %s answers on 127.0.0.1 with its VideoRoom plugin" % info["version_string"])
        server, origin = start_room_server(work, janus.url)
        rooms = ChromiumRooms(work)  # swap for rooms opened through the launcher
        for peer, secret in keys.items():
            windows[peer] = rooms.open_room(f"{origin}/murkhalls/{slug}?tier=basic&peer={peer}"
                                            f"#key={urllib.parse.quote(secret, safe='')}")
        before = wait_for_flow(origin, keyed, intruder)
        print("media flowing after %.1fs" % (time.monotonic() - started), flush=True)
        time.sleep(ADVANCE_S)
        after = latest_reports(origin)
        for peer, window in windows.items():
            check_sandboxed(window, peer)
        check_media(before, after, keyed, intruder)
        check_routes(after)
    finally:
        for window in windows.values():
            window.close()
        if server:
            server.terminate()
            server.wait(10)
        janus.stop()

    for peer, window in windows.items():
        check(not window.processes() and not os.path.exists(window.folder),
              f"{peer}'s browser is gone and its profile removed")
    frame_record.check_recordings(recordings, {peer: after[peer]["feed"] for peer in keys},
                                  keys, slug, check, MIN_FRAMES)
    check_traces(work, janus, slug, [key, wrong_key])


def main():
    if os.environ.get(IN_NAMESPACE) != "1":
        return enter_private_network()
    if not os.environ.get("DISPLAY"):
        print("webrtc: DISPLAY is not set (run under xvfb-run)", file=sys.stderr)
        return 1
    # Stopped from outside (CTest's timeout): still close windows and servers.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("webrtc: terminated"))
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="murkhalls-webrtc-")
    try:
        run(work, started)
    except Failure as e:
        show_diagnostics(work)
        print("FAIL:", e, file=sys.stderr, flush=True)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("webrtc: all checks passed in %.1fs" % (time.monotonic() - started), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
