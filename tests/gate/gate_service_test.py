#!/usr/bin/env python3
"""The gate against real Janus on loopback: what it serves, what it refuses, the rooms it opens.

usage: gate_service_test.py GATE http|refusals|rooms|faults|buckets|split|script

Each group starts its own Janus (the service's configuration) and gate.
A participant (a plain Janus API client through the gate) joins a room and
must keep working while malformed, oversized, forbidden, flooding and slow
inputs are each refused with their reason. Room settings are read from Janus
directly with the admin key. No log may hold a room id, pin or the key.
"""
import asyncio
import base64
import http.client
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
try:
    import websockets
except ImportError:
    print("skip: python3-websockets is missing")
    sys.exit(77)
from janus_relay import JanusRelay  # noqa: E402
from room_service import (LABEL, PAGE_FILES, ROOT, Failure, JanusClient, RoomService,  # noqa: E402
                          bounded, check, end_with_parent, free_port)

VIDEOROOM = "janus.plugin.videoroom"
TEXTROOM = "janus.plugin.textroom"
CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
       "img-src 'self' data: blob:; media-src 'self' blob: mediastream:; worker-src 'self'; "
       "base-uri 'none'; form-action 'none'; frame-ancestors 'none'")
PAGE_HEADERS = {
    "Content-Security-Policy": CSP,
    "Referrer-Policy": "no-referrer",
    "X-Content-Type-Options": "nosniff",
    "Cache-Control": "no-store",
    "Cross-Origin-Opener-Policy": "same-origin",
    "Permissions-Policy": "camera=(self), microphone=(self), display-capture=(self)",
}
MAX_CONNECTIONS = 6
TIERS = {"basic": (4, 8), "extra": (16, 35), "circle": (32, 150), "reserved": (50, 500),
         "bogus": (4, 8), "": (4, 8)}


def new_room():
    room = secrets.token_hex(16)
    pin = base64.urlsafe_b64encode(secrets.token_bytes(16)).decode().rstrip("=")
    return room, pin


# ---------------------------------------------------------------- HTTP

def http_get(port, target, method="GET", headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request(method, target, headers=headers or {})
    response = conn.getresponse()
    body = response.read()
    conn.close()
    return response.status, dict(response.getheaders()), body


def test_http(service):
    port = service.port
    served = [("/murkhalls/brave-otter-1234", "index.html", "text/html; charset=utf-8"),
              ("/murkhalls/abc?tier=extra", "index.html", "text/html; charset=utf-8"),
              ("/murkhalls/assets/room.js", "room.js", "text/javascript; charset=utf-8"),
              ("/murkhalls/assets/room.css", "room.css", "text/css; charset=utf-8")]
    for target, name, content_type in served:
        status, headers, body = http_get(port, target)
        check(status == 200 and body == PAGE_FILES[name], f"{target} serves {name}")
        check(headers.get("Content-Type") == content_type, f"{target} is {content_type}")
        wrong = {k: headers.get(k) for k, v in PAGE_HEADERS.items() if headers.get(k) != v}
        check(not wrong, f"{target} carries the page headers exactly (wrong: {wrong})")
    status, headers, body = http_get(port, "/murkhalls/config.json")
    check(status == 200 and json.loads(body) == {"fingerprintLabel": LABEL, "iceServers": []}
          and headers.get("Content-Security-Policy") == CSP, "config.json names the label")
    refused = [
        ("/", 404), ("/murkhalls/", 404), ("/murkhalls", 404), ("/etc/passwd", 404),
        ("/murkhalls/assets/missing.js", 404), ("/murkhalls/assets/.hidden", 404),
        ("/murkhalls/assets/index.html", 404),
        ("/murkhalls/assets/../index.html", 404), ("/murkhalls/assets/..%2findex.html", 404),
        ("/murkhalls/assets/%2e%2e/%2e%2e/etc/passwd", 404), ("/murkhalls/../../etc/passwd", 404),
        ("/murkhalls/assets/", 404), ("/murkhalls/assets/sub/room.js", 404),
        ("/murkhalls/assets/index.html", 404), ("/murkhalls/assets/sub", 404),
        ("/murkhalls/Brave-Otter", 404), ("/murkhalls/-otter", 404), ("/murkhalls/ab", 404),
        ("/murkhalls/a/b/c", 404), ("//murkhalls/abc", 404), ("/murkhalls/signal/zzzz", 404),
        ("/murkhalls/signal/abcd", 400), ("/murkhalls/assets", 404),
    ]
    for target, expected in refused:
        status, headers, _ = http_get(port, target)
        check(status == expected and headers.get("Content-Security-Policy") == CSP,
              f"{target} answers {expected} with the page headers (got {status})")
    status, _, _ = http_get(port, "/murkhalls/abc", method="POST")
    check(status == 405, "POST is refused with 405")
    status, _, _ = http_get(port, "/murkhalls/abc", headers={"X-Filler": "a" * 10000})
    check(status == 400, "a request head over 8 KiB is refused with 400")
    # Connections held open up to the limit: the next one is told the service is busy.
    held = [socket.create_connection(("127.0.0.1", port), timeout=10)
            for _ in range(MAX_CONNECTIONS)]
    for s in held:
        s.sendall(b"GET /murkhalls/abc HTTP/1.1\r\nHost: x\r\n\r\n")
        s.recv(65536)  # answered, and kept alive
    status, _, body = http_get(port, "/murkhalls/abc")
    check(status == 503 and b"busy" in body, f"connection {MAX_CONNECTIONS + 1} is answered 503")
    for s in held:
        s.close()
    check(served_again(port), "the gate serves again once connections close")


def served_again(port, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if http_get(port, "/murkhalls/abc")[0] == 200:
            return True
        time.sleep(0.05)
    return False


# ---------------------------------------------------------------- signalling

class Gate:
    def __init__(self, service):
        self.service = service

    def url(self, room="abcd", tier="basic"):
        return f"ws://127.0.0.1:{self.service.port}/murkhalls/signal/{room[:4]}?tier={tier}"

    async def connect(self, room="abcd", tier="basic", origin=True, **kw):
        ws = await websockets.connect(
            self.url(room, tier), subprotocols=["janus-protocol"],
            origin=self.service.origin if origin is True else origin, max_size=None,
            open_timeout=10, **kw)
        return JanusClient(ws)

    async def joined(self, room, pin, tier="basic", ptype="publisher"):
        return await self.join(await self.connect(room, tier), room, pin, ptype)

    @staticmethod
    async def join(client, room, pin, ptype="publisher"):
        await client.create_session()
        handle = await client.attach(VIDEOROOM)
        answer = await client.message(handle, {"request": "join", "ptype": ptype, "room": room,
                                               "pin": pin, "display": "p"})
        client.handle = handle
        client.join_answer = answer
        return client


def videoroom_event(answer):
    return answer.get("plugindata", {}).get("data", {})


def refusal_reason(answer):
    if answer.get("janus") == "error":
        return answer.get("error", {}).get("reason", "")
    return None


async def direct_janus(service):
    ws = await websockets.unix_connect(service.socket, "ws://localhost/",
                                       subprotocols=["janus-protocol"], max_size=None)
    client = JanusClient(ws)
    await client.create_session()
    client.videoroom = await client.attach(VIDEOROOM)
    client.textroom = await client.attach(TEXTROOM)
    return client


async def room_listing(direct, plugin_handle, room):
    answer = await direct.message(plugin_handle, {"request": "list",
                                                  "admin_key": direct.admin_key})
    return next((r for r in videoroom_event(answer).get("list", []) if r["room"] == room), None)


def forbidden_cases(room, pin, other_room):
    """(name, needs, what to send, expected reason); needs: none, session, handle, joined."""
    def msg(body, jsep=None):
        return lambda c: {"janus": "message", "session_id": c.session, "handle_id": c.handle,
                          "body": body, **({"jsep": jsep} if jsep else {})}
    offer = {"type": "offer", "sdp": "v=0\r\n"}
    return [
        ("not JSON", "none", "{oops", "the request is not JSON"),
        ("not an object", "none", "[1, 2, 3]", "a request must be a JSON object"),
        ("nested too deep", "none", '{"a":' * 12 + "1" + "}" * 12, "the request nests too deeply"),
        ("binary frame", "none", b'{"janus":"create","transaction":"x"}',
         "binary frames are not accepted"),
        ("no transaction", "session", lambda c: {"janus": "keepalive", "session_id": c.session},
         "a request needs a transaction"),
        ("no verb", "none", {"transaction": "x"}, 'a request needs a "janus" verb'),
        ("admin_key field", "none", {"janus": "create", "admin_key": "k"}, "admin_key"),
        ("admin_secret field", "none", {"janus": "create", "admin_secret": "k"}, "admin_secret"),
        ("chosen session id", "none", {"janus": "create", "id": 5}, "a field a participant"),
        ("info verb", "none", {"janus": "info"}, "not one a participant needs"),
        ("claim verb", "session", lambda c: {"janus": "claim", "session_id": c.session},
         "not one a participant needs"),
        ("second session", "session", {"janus": "create"}, "one session per connection"),
        ("before a session", "none", {"janus": "keepalive", "session_id": 1},
         "no session yet"),
        ("foreign session", "session", lambda c: {"janus": "keepalive",
                                                  "session_id": c.participant.session},
         "the session is not this connection's"),
        ("foreign handle", "handle", lambda c: {"janus": "message", "session_id": c.session,
                                                "handle_id": c.participant.handle,
                                                "body": {"request": "leave"}},
         "the handle is not this connection's"),
        ("other plugin", "session", lambda c: {"janus": "attach", "session_id": c.session,
                                               "plugin": "janus.plugin.echotest"},
         "only the VideoRoom and TextRoom"),
        ("create room", "handle", msg({"request": "create", "room": other_room}),
         "creating rooms is reserved"),
        ("destroy room", "handle", msg({"request": "destroy", "room": room}),
         "destroying rooms is reserved"),
        ("edit room", "handle", msg({"request": "edit", "room": room}), "editing rooms"),
        ("list rooms", "handle", msg({"request": "list"}), "listing rooms"),
        ("room exists", "handle", msg({"request": "exists", "room": room}), "looking rooms up"),
        ("list participants", "handle", msg({"request": "listparticipants", "room": room}),
         "listing participants"),
        ("kick", "handle", msg({"request": "kick", "room": room, "id": "x"}), "moderation"),
        ("moderate", "handle", msg({"request": "moderate", "room": room}), "moderation"),
        ("rtp_forward", "handle", msg({"request": "rtp_forward", "room": room,
                                       "host": "127.0.0.1"}), "forwarding media"),
        ("listforwarders", "handle", msg({"request": "listforwarders", "room": room}),
         "forwarding media"),
        ("enable_recording", "handle", msg({"request": "enable_recording", "room": room}),
         "recording is not offered"),
        ("record field", "joined", msg({"request": "configure", "record": True}),
         "recording is not offered"),
        ("filename field", "joined", msg({"request": "configure", "filename": "/tmp/x"}),
         "recording is not offered"),
        ("secret field", "handle", msg({"request": "join", "ptype": "publisher", "room": room,
                                        "pin": pin, "secret": "s"}), "room secrets"),
        ("admin_key in body", "handle", msg({"request": "join", "ptype": "publisher",
                                             "room": room, "pin": pin, "admin_key": "k"}),
         "admin_key"),
        ("unknown request", "handle", msg({"request": "joinandconfigure"}),
         "not one a participant needs"),
        ("join without pin", "handle", msg({"request": "join", "ptype": "publisher",
                                            "room": room}), "a join needs a pin"),
        ("ill-formed pin", "handle", msg({"request": "join", "ptype": "publisher", "room": room,
                                          "pin": "1234"}), "a join needs a pin"),
        ("ill-formed room", "handle", msg({"request": "join", "ptype": "publisher",
                                           "room": "Room-1", "pin": pin}), "a join needs a room id"),
        ("numeric room", "handle", msg({"request": "join", "ptype": "publisher", "room": 1234,
                                        "pin": pin}), "a join needs a room id"),
        ("bad ptype", "handle", msg({"request": "join", "ptype": "admin", "room": room,
                                     "pin": pin}), "ptype must be publisher or subscriber"),
        ("room outside the bucket", "handle",
         msg({"request": "join", "ptype": "publisher", "pin": pin,
              "room": ("0" if room[0] != "0" else "1") + room[1:]}),
         "not in this socket's bucket"),
        ("second room", "joined", msg({"request": "join", "ptype": "subscriber",
                                       "room": other_room, "pin": pin}),
         "one room per connection"),
        ("room before join", "handle", msg({"request": "configure", "room": room}),
         "join a room first"),
        ("offer without e2ee", "joined", msg({"request": "publish"}, offer),
         "a publisher's offer must be marked e2ee"),
        ("textroom create", "textroom", lambda c: {"janus": "message", "session_id": c.session,
                                                   "handle_id": c.handle,
                                                   "body": {"request": "create",
                                                            "room": other_room}},
         "creating rooms is reserved"),
        ("textroom announcement", "textroom",
         lambda c: {"janus": "message", "session_id": c.session, "handle_id": c.handle,
                    "body": {"textroom": "announcement", "room": room, "text": "x"}},
         "announcements are not offered"),
    ]


async def prepare(gate, needs, room, pin, participant):
    client = await gate.connect(room)
    client.participant = participant
    if needs == "none":
        return client
    await client.create_session()
    if needs in ("handle", "joined"):
        client.handle = await client.attach(VIDEOROOM)
    if needs == "textroom":
        client.handle = await client.attach(TEXTROOM)
    if needs == "joined":
        answer = await client.message(client.handle, {"request": "join", "ptype": "publisher",
                                                      "room": room, "pin": pin})
        check(videoroom_event(answer).get("videoroom") == "joined",
              "a probe joins the participant's room")
    return client


async def send_raw(client, what):
    if callable(what):
        what = what(client)
    await client.ws.send(json.dumps(what) if isinstance(what, dict) else what)


async def next_refusal(client, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for message in client.events:
            if message.get("janus") == "error":
                client.events.remove(message)
                return message
        if client.closed.done():
            return None
        await asyncio.sleep(0.02)
    return None


async def slow_client(port):
    """Sends half a request head and nothing more; returns the seconds until the gate hangs up."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(b"GET /murkhalls/abc HTTP/1.1\r\nHost: x\r\n")
    await writer.drain()
    started = time.monotonic()
    data = await asyncio.wait_for(reader.read(), 30)
    writer.close()
    return time.monotonic() - started, data


async def test_refusals(service):
    gate = Gate(service)
    room, pin = new_room()
    other_room, _ = new_room()
    slow = asyncio.get_running_loop().create_task(slow_client(service.port))
    participant = await gate.joined(room, pin)
    check(videoroom_event(participant.join_answer).get("videoroom") == "joined",
          "the participant joined its room through the gate")
    ok_keepalives = 0

    async def still_working(after):
        nonlocal ok_keepalives
        answer = await participant.keepalive()
        check(answer.get("janus") == "ack", f"the participant is served after {after}")
        ok_keepalives += 1

    for name, needs, what, reason in forbidden_cases(room, pin, other_room):
        client = await prepare(gate, needs, room, pin, participant)
        if isinstance(what, dict) and name != "no transaction":
            what = dict(what, transaction="probe")
        elif callable(what) and name != "no transaction":
            build = what
            what = lambda c, build=build: dict(build(c), transaction="probe")  # noqa: E731
        await send_raw(client, what)
        answer = await next_refusal(client)
        got = refusal_reason(answer) if answer else None
        check(got is not None and reason in got and answer["error"]["code"] == 403,
              f"{name}: refused with {got!r}")
        await client.ws.close()
        await still_working(name)

    client = await gate.connect(room)
    await client.ws.send("x" * (70 * 1024))
    code, _ = await asyncio.wait_for(client.closed, 10)
    check(code == 1009, f"a 70 KiB message closes the socket with 1009 (got {code})")
    await still_working("an oversized message")

    for origin, label in ((f"http://127.0.0.1:{service.port + 1}", "a wrong Origin"),
                          ("null", "a null Origin"), (None, "no Origin")):
        try:
            await gate.connect(room, origin=origin)
            refused = None
        except websockets.exceptions.InvalidStatusCode as error:
            refused = error.status_code
        check(refused == 403, f"{label} is refused with 403 (got {refused})")
    try:
        await websockets.connect(gate.url(room), origin=service.origin, open_timeout=10)
        refused = None
    except websockets.exceptions.InvalidStatusCode as error:
        refused = error.status_code
    check(refused == 400, "a socket without the janus-protocol subprotocol is refused with 400")

    # A flood: the bucket refuses, and repeated refusals close with 1008.
    flooder = await gate.connect(room)
    await flooder.create_session()

    async def flood():
        for i in range(300):
            try:
                await flooder.ws.send(json.dumps({"janus": "keepalive", "transaction": f"f{i}",
                                                  "session_id": flooder.session}))
            except websockets.exceptions.ConnectionClosed:
                return

    flood_task = asyncio.get_running_loop().create_task(flood())
    await still_working("the flood started")
    code, reason = await asyncio.wait_for(flooder.closed, 10)
    await flood_task
    reasons = {refusal_reason(m) for m in flooder.events if m.get("janus") == "error"}
    check("too many requests; slow down" in reasons, "a flood is refused: too many requests")
    check(code == 1008 and "too many refused requests" in reason,
          f"a flood is closed with 1008 ({code} {reason!r})")
    await still_working("a flood")

    # A wrong pin reaches Janus, which refuses it.
    wrong_pin = new_room()[1]
    stranger = await gate.joined(room, wrong_pin, ptype="subscriber")
    error_code = videoroom_event(stranger.join_answer).get("error_code")
    check(error_code == 433, f"Janus refuses a wrong pin (error_code {error_code})")
    await stranger.ws.close()

    seconds, data = await slow
    check(data == b"" and seconds < 20, f"a slow request head is cut after {seconds:.1f} s")
    await still_working("a slow client was cut")

    direct = await direct_janus(service)
    direct.admin_key = service.admin_key
    answer = await direct.message(direct.videoroom, {"request": "listparticipants", "room": room})
    names = [p.get("display") for p in videoroom_event(answer).get("participants", [])]
    check("p" in names, "Janus still holds the participant in its room")
    check(ok_keepalives >= 40, f"{ok_keepalives} keepalives served during and after")
    await participant.ws.close()
    await direct.ws.close()
    return [room, pin]


def janus_tcp_listeners(service):
    """Listening TCP sockets of this test's Janus (other Janus servers may run beside it)."""
    with open(f"/proc/{service.janus.pid}/task/{service.janus.pid}/children") as f:
        pids = f.read().split()
    shown = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True, timeout=10).stdout
    return [line for line in shown.splitlines()
            if any(f'"janus",pid={pid},' in line for pid in pids)]


async def test_rooms(service):
    gate = Gate(service)
    direct = await direct_janus(service)
    direct.admin_key = service.admin_key
    info = await direct.call({"janus": "info"})
    check(sorted(info["plugins"]) == [TEXTROOM, VIDEOROOM] and
          list(info["transports"]) == ["janus.transport.websockets"] and
          not info["events"] and not info["loggers"],
          "Janus runs VideoRoom, TextRoom and the WebSocket transport only")
    check(info["local-ip"] == service.ice_address and info["ipv6"] is False,
          "Janus gathers ICE on the one given address")
    if shutil.which("ss"):
        listening = janus_tcp_listeners(service)
        check(not listening, f"Janus listens on no TCP port ({listening})")
    secrets_seen = []
    opened = []
    for tier, (cameras, viewers) in TIERS.items():
        room, pin = new_room()
        secrets_seen += [room, pin]
        first = await gate.joined(room, pin, tier=tier)
        check(videoroom_event(first.join_answer).get("videoroom") == "joined",
              f"tier {tier!r}: the first join creates the room")
        listed = await room_listing(direct, direct.videoroom, room)
        expected = {"max_publishers": cameras, "pin_required": True, "is_private": True,
                    "require_e2ee": True, "record": False, "lock_record": True}
        got = {k: listed.get(k) for k in expected} if listed else None
        check(got == expected, f"tier {tier!r}: the VideoRoom is {got}")
        listed = await room_listing(direct, direct.textroom, room)
        check(listed is not None and listed.get("pin_required") is True,
              f"tier {tier!r}: the TextRoom exists with a pin")
        if tier == "basic":
            # Joins Janus turns down (a wrong pin) hold no place, though their sockets stay.
            strangers = [await gate.joined(room, new_room()[1]) for _ in range(viewers)]
            codes = {videoroom_event(c.join_answer).get("error_code") for c in strangers}
            check(codes == {433}, f"tier {tier!r}: {viewers} wrong pins are turned down by Janus")
            late = await gate.joined(room, pin)
            check(videoroom_event(late.join_answer).get("videoroom") == "joined",
                  f"tier {tier!r}: turned-down joins leave the room's places free")
            for client in strangers + [late]:
                await client.ws.close()
        if tier in ("basic", "extra", "bogus"):
            # A later joiner's tier does not change the room's.
            others = [await gate.joined(room, pin, tier="reserved") for _ in range(viewers - 1)]
            check(all(videoroom_event(c.join_answer).get("videoroom") == "joined"
                      for c in others), f"tier {tier!r}: {viewers} viewers join")
            full = await gate.joined(room, pin, tier=tier)
            check(refusal_reason(full.join_answer) == "the room is full",
                  f"tier {tier!r}: viewer {viewers + 1} is refused: the room is full")
            await others.pop().ws.close()
            again = await asyncio.wait_for(_join_when_free(gate, room, pin), 10)
            check(videoroom_event(again.join_answer).get("videoroom") == "joined",
                  f"tier {tier!r}: a freed place can be taken again")
            for client in others + [full, again]:
                await client.ws.close()
        opened.append((tier, room, first))
    # Every room goes a little after its last participant leaves.
    for _, _, first in opened:
        await first.ws.close()
    deadline = time.monotonic() + 15
    for tier, room, _ in opened:
        exists = True
        while exists and time.monotonic() < deadline:
            answer = await direct.message(direct.videoroom, {"request": "exists", "room": room})
            exists = videoroom_event(answer).get("exists")
            if exists:
                await asyncio.sleep(0.2)
        answer = await direct.message(direct.textroom, {"request": "exists", "room": room})
        check(not exists and videoroom_event(answer).get("exists") is False,
              f"tier {tier!r}: both rooms are destroyed after the last one leaves")
    await direct.ws.close()
    return secrets_seen


async def _join_when_free(gate, room, pin):
    while True:
        client = await gate.joined(room, pin)
        if refusal_reason(client.join_answer) is None:
            return client
        await client.ws.close()
        await asyncio.sleep(0.05)


async def test_faults(service):
    gate = Gate(service)
    room, pin = new_room()
    participant = await gate.joined(room, pin)
    # Janus killed during a call: the gate closes the page's socket with a reason,
    # reconnects by itself, and a new join recreates the room.
    service.kill_janus()
    code, reason = await asyncio.wait_for(participant.closed, 10)
    check(code == 1013 and "not reachable" in reason,
          f"Janus gone: the page's socket closes with {code} {reason!r}")
    os.unlink(service.socket)
    service.start_janus()
    service.wait_gate_connected()
    check("Janus is not reachable" in service.gate_log(), "the gate reports Janus gone")
    again = await gate.joined(room, pin)
    check(videoroom_event(again.join_answer).get("videoroom") == "joined",
          "after Janus restarts, the room is created again on the next join")
    # The gate restarted during a call: the page reconnects and joins the room Janus kept.
    service.end(service.gate_proc)
    check(service.gate_proc.returncode == 0, "the gate stopped cleanly during a call")
    code, reason = await asyncio.wait_for(again.closed, 10)
    check(code == 1001 and "restarting" in reason,
          f"gate stopped: the page's socket closed with {code} {reason!r}")
    service.start_gate()
    back = await gate.joined(room, pin)
    check(videoroom_event(back.join_answer).get("videoroom") == "joined",
          "after the gate restarts, the page joins again")
    await back.ws.close()
    return [room, pin]


def text_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


async def eventually(condition, timeout):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        await asyncio.sleep(0.05)
    return True


async def until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        await asyncio.sleep(0.05)


def room_in(bucket):
    return bucket + secrets.token_hex(14)


WATCH_PATH = "/murkhalls/signal/0000"


async def test_buckets(service):
    """Janus on a network address with an API secret, the gate before it through a relay
    that records every link: each asks for its room's bucket, one control link per bucket."""
    relay = await JanusRelay(service.janus_connect, service.relay_port).start()
    try:
        await asyncio.get_running_loop().run_in_executor(None, service.start_gate)
        await check_api_secret(service, relay)
        return await check_buckets(Gate(service), relay)
    finally:
        await relay.stop()


async def check_api_secret(service, relay):
    cases = [("no API secret", {}, "error"), ("a wrong one", {"apisecret": "x" * 43}, "error"),
             ("the right one", {"apisecret": service.api_secret}, "success")]
    async with service.janus_connect() as ws:
        client = JanusClient(ws)
        for name, extra, verb in cases:
            answer = await client.call({"janus": "create", **extra})
            check(answer.get("janus") == verb and
                  (verb == "success" or answer["error"]["code"] == 403),
                  f"Janus answers a client with {name}: {answer.get('janus')}")
    watch = [link for link in relay.links if link.path == WATCH_PATH]
    check(watch and watch[0].sent, "the gate's own watch link asks for a bucket's path too")
    # A second gate, idle but for its watch link, without the secret.
    before = len(relay.links)
    log = os.path.join(service.runtime, "gate-without-secret.log")
    with open(log, "w") as out:
        unsigned = subprocess.Popen(
            bounded([service.gate, "--listen", f"127.0.0.1:{free_port()}", "--page-dir",
                     service.page_dir, "--janus", service.gate_janus, "--admin-key-file",
                     service.key_file, "--fingerprint-label", LABEL, "--origin", service.origin],
                    30), stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
            preexec_fn=end_with_parent)
    try:
        said = await eventually(lambda: "refused the gate's API secret" in text_of(log), 10)
        check(said, "a gate without the API secret says Janus refused it")
    finally:
        RoomService.end(unsigned)
        del relay.links[before:]  # its links: the checks below are the first gate's


def bucket_pair():
    """Two neighbouring buckets, neither the watch link's."""
    first = secrets.randbelow(0xfffd) + 1
    return "%04x" % first, "%04x" % (first + 1)


async def check_buckets(gate, relay):
    bucket_a, bucket_b = bucket_pair()
    path_a, path_b = "/murkhalls/signal/" + bucket_a, "/murkhalls/signal/" + bucket_b
    room_a1, room_a2, room_b = room_in(bucket_a), room_in(bucket_a), room_in(bucket_b)
    pin = new_room()[1]
    joined = {room: await gate.joined(room, pin) for room in (room_a1, room_a2, room_b)}
    check(all(videoroom_event(c.join_answer).get("videoroom") == "joined"
              for c in joined.values()), "three rooms in two buckets are joined")
    paths = sorted({link.path for link in relay.links} - {WATCH_PATH})
    check(paths == sorted([path_a, path_b]), f"every link asks for its bucket's path ({paths})")
    strays = [(link.path, room) for link in relay.links
              for room in link.rooms("join") + link.rooms("create")
              if link.path != "/murkhalls/signal/" + room[:4]]
    check(not strays, f"no link carries a room of another bucket ({strays})")
    unsigned = [m.get("janus") for link in relay.links for m in link.sent
                if m.get("apisecret") != gate.service.api_secret]
    check(not unsigned, f"every request the gate sends carries the API secret ({unsigned})")
    controls = {path: relay.controls(path) for path in (path_a, path_b)}
    check([len(c) for c in controls.values()] == [1, 1], "one control link per bucket")
    control_a, control_b = controls[path_a][0], controls[path_b][0]
    check(sorted(control_a.rooms("create")) == sorted([room_a1, room_a2] * 2) and
          control_b.rooms("create") == [room_b] * 2,
          "each bucket's rooms are created (VideoRoom, TextRoom) over its own control link")

    await joined[room_a1].ws.close()
    await until(lambda: control_a.rooms("destroy").count(room_a1) == 2, 10, "a1 destroyed")
    check(control_a.is_open(), "a bucket's control link stays while one of its rooms is in use")
    await joined[room_a2].ws.close()
    await until(lambda: not control_a.is_open(), 10, "bucket a's control link to close")
    check(sorted(control_a.rooms("destroy")) == sorted([room_a1, room_a2] * 2),
          "a bucket's control link closes once its last room is destroyed")
    check(control_b.is_open(), "the other bucket's control link stays")

    relay.cut(path_b)  # bucket b's Janus went away
    code, reason = await asyncio.wait_for(joined[room_b].closed, 10)
    check(code == 1013, f"its participant's socket closes with {code} {reason!r}")
    await until(lambda: not control_b.is_open(), 10, "bucket b's control link to end")
    again = await gate.joined(room_b, pin)
    check(videoroom_event(again.join_answer).get("videoroom") == "joined",
          "the participant joins again")
    renewed = relay.controls(path_b)
    check(len(renewed) == 2 and renewed[1].rooms("create") == [room_b] * 2,
          "the room forgotten with its control link is created again over a new one")
    check(not [link for link in relay.links if link.path == path_a and link.is_open()],
          "no link of the unused bucket is left open")
    await check_control_lost_alone(gate, relay, room_b, pin, again)
    return [room_a1, room_a2, room_b, pin, gate.service.api_secret]


async def check_control_lost_alone(gate, relay, room, pin, old_member):
    """Only the control link drops: the room is opened anew for the next joiner, and members
    of the forgotten one leaving cannot close it under them."""
    path = "/murkhalls/signal/" + room[:4]
    relay.cut(path, controls_only=True)
    await until(lambda: not [c for c in relay.controls(path) if c.is_open()], 10,
                "the control link to end")
    newcomer = await gate.joined(room, pin)
    check(videoroom_event(newcomer.join_answer).get("videoroom") == "joined",
          "after its control link dropped alone, the room is joined again")
    control = relay.controls(path)[-1]
    check(control.is_open() and control.rooms("create") == [room] * 2,
          "the forgotten room is opened again over a new control link")
    await old_member.ws.close()
    # A room of the same bucket left at once: once it is destroyed, any linger the old
    # member's leaving started would have ended too.
    probe = room_in(room[:4])
    await (await gate.joined(probe, pin)).ws.close()
    await until(lambda: control.rooms("destroy").count(probe) == 2, 10, "the probe room to go")
    check(room not in control.rooms("destroy"),
          "a member of the forgotten room leaving does not destroy the new one")
    answer = await newcomer.keepalive()
    check(answer.get("janus") == "ack", "the newcomer is still served")
    await newcomer.ws.close()
    await until(lambda: not control.is_open(), 10, "the control link to close")


RESET_LINE = "a room's links reached two Janus hosts; its pages reconnect to meet on one"


async def test_split(service):
    """Two Janus hosts sharing the service's secrets behind a relay standing in for the
    balancer: a bucket's links split over them come back together on one."""
    relay = await JanusRelay(service.janus_connect, service.relay_port).start()
    try:
        await asyncio.get_running_loop().run_in_executor(None, service.start_gate)
        return await check_split(Gate(service), relay, service.other)
    finally:
        await relay.stop()


async def answer_or_close(client, coroutine, timeout=10):
    """coroutine's result, or None once the gate closes the client's socket first."""
    work = asyncio.ensure_future(coroutine)
    await asyncio.wait([work, client.closed], timeout=timeout,
                       return_when=asyncio.FIRST_COMPLETED)
    if not work.done():
        work.cancel()
        return None
    return work.result() if not work.exception() else None


async def join_as_page(gate, room, pin, timeout):
    """Joins as the page does, again a moment later whenever the join is turned down or the
    socket closes: (the joined client or None, why each try failed)."""
    failures = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        client = await gate.connect(room)
        joined = await answer_or_close(client, Gate.join(client, room, pin))
        if joined and videoroom_event(joined.join_answer).get("videoroom") == "joined":
            return joined, failures
        failures.append(videoroom_event(joined.join_answer).get("error_code") if joined
                        else "closed %s" % (client.ws.close_code,))
        await client.ws.close()
        await asyncio.sleep(0.2)
    return None, failures


async def janus_holding(service, room):
    """(participants in the room's VideoRoom, whether its TextRoom exists) on one Janus."""
    async with service.janus_connect() as ws:
        direct = JanusClient(ws, apisecret=service.api_secret)
        await direct.create_session()
        videoroom, textroom = await direct.attach(VIDEOROOM), await direct.attach(TEXTROOM)
        listed = await direct.message(videoroom, {"request": "listparticipants", "room": room})
        exists = await direct.message(textroom, {"request": "exists", "room": room})
        return (len(videoroom_event(listed).get("participants", [])),
                videoroom_event(exists).get("exists"))


async def check_split(gate, relay, other):
    bucket = bucket_pair()[0]
    path = "/murkhalls/signal/" + bucket
    room, pin = room_in(bucket), new_room()[1]
    first = await gate.joined(room, pin)
    of_bucket = [link for link in relay.links if link.path == path]
    check(videoroom_event(first.join_answer).get("videoroom") == "joined" and
          [link.janus for link in of_bucket] == ["janus-1"] * 2 and relay.controls(path),
          "the first participant and the bucket's control link are on janus-1")
    old_control = relay.controls(path)[0]

    relay.send_new_links_to(other.janus_connect, "janus-2")  # janus-2 came back
    newcomer, turned_down = await join_as_page(gate, room, pin, 8)
    check(newcomer is not None,
          f"a newcomer sent to janus-2 is not left failing (tries that failed: {turned_down})")
    check(turned_down == ["closed 1013"],
          "its first try ends with the gate closing its socket, to join again")
    code, reason = await asyncio.wait_for(first.closed, 10)
    reset_at = time.monotonic()
    check(code == 1013, f"the first participant's socket is closed too: {code} {reason!r}")
    again, _ = await join_as_page(gate, room, pin, 8)
    check(again is not None, "the first participant joins again")
    await until(lambda: len([link for link in relay.links
                             if link.path == path and link.is_open()]) == 3, 10,
                "the bucket's links to settle")
    opened = [link for link in relay.links if link.path == path and link.is_open()]
    check({link.janus for link in opened} == {"janus-2"} and
          [link.is_control() for link in opened].count(True) == 1,
          "every open link of the bucket, its one control link too, is on janus-2")
    await until(lambda: not old_control.is_open(), 10, "the old control link to end")
    check(old_control.rooms("destroy") == [room] * 2,
          "the old control link destroyed the room on janus-1 before it ended")
    check(await janus_holding(other, room) == (2, True),
          "both participants are in the room on janus-2, which has its TextRoom too")
    check(await janus_holding(gate.service, room) == (0, False), "janus-1 holds the room no more")
    check(gate.service.gate_log().count(RESET_LINE) == 1, "the gate says once why it reset")

    # Split again at once: within the guard's interval the bucket is left as it is.
    relay.send_new_links_to(gate.service.janus_connect, "janus-1")
    third = await gate.connect(room)
    answered = await answer_or_close(third, Gate.join(third, room, pin))
    if time.monotonic() - reset_at < 4:
        check(answered and videoroom_event(answered.join_answer).get("error_code") == 426 and
              all([await answer_or_close(c, c.keepalive()) for c in (newcomer, again)]),
              "a second split within seconds is left as it is: its newcomer is answered "
              "No such room, the joined participants stay served")
        check(gate.service.gate_log().count(RESET_LINE) == 1, "and resets nothing")
    else:
        print("note: the second split came too late to meet the guard; not checked")
    for client in (first, newcomer, again, third):
        await client.ws.close()
    return [room, pin, gate.service.api_secret]


def wait_for_line(lines, wanted, count=1, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if lines.count(wanted) >= count:
            return True
        time.sleep(0.05)
    print("the script printed:", "".join(lines[-5:]))
    return False


def session_pids(session):
    shown = subprocess.run(["pgrep", "-s", str(session)], capture_output=True, text=True)
    return shown.stdout.split()


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


async def joins_within(port, timeout):
    """Joins a fresh room through the gate on port, again until Janus lets it or time is up."""
    gate = Gate(types.SimpleNamespace(port=port, origin=f"http://127.0.0.1:{port}"))
    room, pin = new_room()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            client = await gate.joined(room, pin)
            joined = videoroom_event(client.join_answer).get("videoroom") == "joined"
            await client.ws.close()
            if joined:
                return True
        except (OSError, AssertionError, asyncio.TimeoutError,
                websockets.exceptions.WebSocketException):
            pass
        await asyncio.sleep(0.1)
    return False


def test_script(gate_binary, page_dir):
    """service/run-room-service.sh: up on 127.0.0.1, and nothing left once it is stopped."""
    runtime_parent = tempfile.mkdtemp(prefix="murkhalls-script-test.")
    port = free_port()
    script = os.path.join(ROOT, "service", "run-room-service.sh")
    proc = subprocess.Popen(
        bounded([script, "--gate", gate_binary, "--page-dir", page_dir, "--port", str(port),
                 "--ice-address", "127.0.0.1"], 60),
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
        env=dict(os.environ, XDG_RUNTIME_DIR=runtime_parent), start_new_session=True,
        preexec_fn=end_with_parent)
    try:
        printed = []
        reader = threading.Thread(target=lambda: printed.extend(proc.stdout), daemon=True)
        reader.start()
        check(wait_for_line(printed, f"room server: http://127.0.0.1:{port}\n"),
              "the script prints the room server's address")
        runtime = os.listdir(runtime_parent)
        check(len(runtime) == 1 and
              os.stat(os.path.join(runtime_parent, runtime[0])).st_mode & 0o777 == 0o700,
              "its runtime folder is private (0700)")
        key = os.path.join(runtime_parent, runtime[0], "admin-key")
        check(os.stat(key).st_mode & 0o777 == 0o600, "its admin key file is 0600")
        check(http_get(port, "/murkhalls/brave-otter-1234")[0] == 200, "the gate serves the page")
        janus = [pid for pid in session_pids(proc.pid) if process_name(pid) == "janus"]
        check(len(janus) == 1, "one Janus runs")
        os.kill(int(janus[0]), signal.SIGKILL)
        check(wait_for_line(printed, "murkhalls-gate: connected to Janus\n", count=2),
              "Janus killed: the script starts it again and the gate reconnects")
        check(asyncio.run(joins_within(port, 15)), "a room can be joined through the new Janus")
        children = session_pids(proc.pid)
        check(len(children) >= 4, f"timeout, the script, Janus and the gate run ({children})")
        os.kill(proc.pid, signal.SIGTERM)  # `timeout` passes it on to the script
        proc.wait(20)
        reader.join(10)
        check(not os.listdir(runtime_parent), "stopped, it leaves no runtime folder behind")
        alive = [pid for pid in children if os.path.exists(f"/proc/{pid}")]
        check(not alive, f"stopped, it leaves no process behind ({alive})")
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
        shutil.rmtree(runtime_parent, ignore_errors=True)


def check_logs(service, secrets_seen):
    logs = {"gate": service.gate_log(), "Janus": service.janus_log()}
    for name, text in logs.items():
        leaked = [s for s in secrets_seen + [service.admin_key] if s in text]
        check(not leaked, f"{name}'s log holds no room id, pin or key")
    check("127.0.0.1" not in logs["gate"], "the gate's log holds no address")


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("http", "refusals", "rooms", "faults",
                                                  "buckets", "split", "script"):
        print(__doc__)
        return 2
    gate_binary, group = sys.argv[1], sys.argv[2]
    if not os.path.exists("/usr/bin/janus"):
        print("skip: Debian's janus is missing")
        return 77
    if group == "script":
        service = RoomService(gate_binary)  # only for its page folder
        try:
            test_script(gate_binary, service.page_dir)
        except Failure as failure:
            print("FAIL:", failure)
            return 1
        finally:
            service.stop()
        print("PASS")
        return 0
    extra = ["--max-connections", str(MAX_CONNECTIONS)] if group == "http" else []
    behind_relay = group in ("buckets", "split")
    if behind_relay:
        # Janus on a network address (another loopback one), as behind a balancer.
        relay_port = free_port()
        service = RoomService(gate_binary, gate_janus=f"ws://127.0.0.1:{relay_port}",
                              janus_tcp=("127.0.0.2", free_port()), api_secret=True)
        service.relay_port = relay_port
    else:
        service = RoomService(gate_binary, gate_extra=extra)
    # A second Janus host of the same service.
    service.other = (RoomService(gate_binary, janus_tcp=("127.0.0.3", free_port()),
                                 api_secret=True, secrets_of=service)
                     if group == "split" else None)
    try:
        service.start(with_gate=not behind_relay)  # the relay comes before that gate
        if service.other:
            service.other.start(with_gate=False)
        if group == "http":
            test_http(service)
            seen = []
        else:
            seen = asyncio.run({"refusals": test_refusals, "rooms": test_rooms,
                                "faults": test_faults, "buckets": test_buckets,
                                "split": test_split}[group](service))
        service.end(service.gate_proc)  # its last counts line
        check(service.gate_proc.returncode == 0 and "Sanitizer" not in service.gate_log(),
              f"the gate stopped cleanly on SIGTERM ({service.gate_proc.returncode})")
        check_logs(service, seen)
        if group == "refusals":
            check("refused" in service.gate_log() and "too many requests; slow down" in
                  service.gate_log(), "the gate's log counts refusals by fixed reason")
    except (Failure, AssertionError, asyncio.TimeoutError, OSError) as failure:
        print("FAIL:", repr(failure))
        print("--- gate log\n" + service.gate_log()[-3000:])
        return 1
    finally:
        if service.other:
            service.other.stop()
        service.stop()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
