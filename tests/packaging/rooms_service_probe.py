#!/usr/bin/env python3
"""Uses an installed room service the way a room window does, over https
through the front: the page, its config.json (with TURN credentials checked
against the TURN secret), a Janus session through the gate, and a TURN
allocation with those credentials. Prints one line per check; exits 1 on any
failure. Retries a refused connection until --wait-seconds pass, since a unit
that was just restarted may not listen yet.

  rooms_service_probe.py --host H --ca CA.pem --ice-address A
                         [--turn-secret-file F [--turn-only] | --no-turn]
--turn-only checks coturn alone, with credentials made here from the secret
the way the gate makes them (for a gate built without TURN options).
"""

import argparse
import asyncio
import base64
import hashlib
import hmac
import http.client
import json
import os
import socket
import ssl
import struct
import sys
import time

SLUG = "velvet-den"
BUCKET = "a1b2"


class NotReady(Exception):
    """The front answers, but the gate behind it does not listen yet."""


def retry(seconds, step, also=()):
    deadline = time.monotonic() + seconds
    while True:
        try:
            return step()
        except (ConnectionError, OSError, http.client.HTTPException, NotReady, *also):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def https_get(args, context, path):
    connection = http.client.HTTPSConnection(args.host, 443, context=context, timeout=10)
    connection.request("GET", path)
    response = connection.getresponse()
    if response.status == 502:
        raise NotReady(path)
    return response.status, response.getheader("Content-Type", ""), response.read()


def http_get(args, path):
    connection = http.client.HTTPConnection(args.host, 80, timeout=10)
    connection.request("GET", path)
    response = connection.getresponse()
    return response.status, response.getheader("Location", "")


def check_page(args, context, check):
    status, kind, body = retry(args.wait_seconds, lambda: https_get(args, context, f"/murkhalls/{SLUG}"))
    check(status == 200 and kind.startswith("text/html") and b"<html" in body.lower(),
          f"the room page over https: {status} {kind}")
    status, location = retry(args.wait_seconds, lambda: http_get(args, f"/murkhalls/{SLUG}"))
    check(status in (301, 308) and location == f"https://{args.host}/murkhalls/{SLUG}",
          f"plain http sends browsers to https: {status} {location}")
    status, _, _ = https_get(args, context, "/elsewhere")
    check(status == 404, f"a path outside /murkhalls/ is not served: {status}")


def turn_servers(config, host):
    """The iceServers entries that name this host's TURN relay."""
    found = []
    for server in config.get("iceServers", []):
        urls = server.get("urls", [])
        urls = [urls] if isinstance(urls, str) else urls
        if any(url.startswith(f"turn:{host}:") for url in urls):
            found.append(server)
    return found


def credentials(secret, lifetime):
    """coturn's use-auth-secret scheme: <unix expiry>:murkhalls and its HMAC."""
    username = f"{int(time.time()) + lifetime}:murkhalls"
    credential = base64.b64encode(hmac.new(secret, username.encode(), hashlib.sha1).digest()).decode()
    return username, credential


def read_secret(path):
    with open(path, "rb") as f:
        return f.read().strip()


def check_config(args, context, check):
    status, kind, body = retry(args.wait_seconds, lambda: https_get(args, context, "/murkhalls/config.json"))
    check(status == 200 and kind.startswith("application/json"), f"config.json: {status} {kind}")
    config = json.loads(body)
    servers = turn_servers(config, args.host)
    if args.no_turn:
        check(not servers, f"config.json names no TURN relay: {[server.get('urls') for server in servers]}")
        return None
    # Only the addresses are shown: the credentials are as good as the secret for a while.
    check(len(servers) == 1, "config.json names this host's TURN relay once: "
          f"{[server.get('urls') for server in config.get('iceServers', [])]}")
    if len(servers) != 1:
        return None
    server = servers[0]
    username = server.get("username", "")
    expiry, _, name = username.partition(":")
    now = time.time()
    check(expiry.isdigit() and now < int(expiry) <= now + 2 * 86400 and name == "murkhalls",
          f"TURN username is <expiry>:murkhalls, expiring within two days: {username!r}")
    secret = read_secret(args.turn_secret_file)
    expected = base64.b64encode(hmac.new(secret, username.encode(), hashlib.sha1).digest()).decode()
    check(server.get("credential") == expected, "TURN credential is base64(HMAC-SHA1(secret, username))")
    return server


async def janus_session(args, context):
    import websockets
    url = f"wss://{args.host}/murkhalls/signal/{BUCKET}?tier=basic"
    async with websockets.connect(url, ssl=context, subprotocols=["janus-protocol"],
                                  origin=f"https://{args.host}", open_timeout=10) as ws:
        async def call(message):
            await ws.send(json.dumps(message))
            while True:
                reply = json.loads(await asyncio.wait_for(ws.recv(), 10))
                if reply.get("transaction") == message["transaction"]:
                    return reply
        created = await call({"janus": "create", "transaction": "c1"})
        session = created.get("data", {}).get("id")
        attached = await call({"janus": "attach", "plugin": "janus.plugin.videoroom",
                               "session_id": session, "transaction": "a1"})
        return created, attached


def check_janus(args, context, check):
    import websockets.exceptions
    # The gate closes a socket with 1013 while it has no link to Janus yet.
    created, attached = retry(args.wait_seconds, lambda: asyncio.run(janus_session(args, context)),
                              also=(websockets.exceptions.ConnectionClosed,))
    check(created.get("janus") == "success" and isinstance(created.get("data", {}).get("id"), int),
          f"a Janus session through the gate: {created}")
    check(attached.get("janus") == "success", f"VideoRoom attached in that session: {attached}")


# STUN and TURN (RFC 8489, RFC 8656): just what an allocation takes.
MAGIC = 0x2112A442


def stun_message(kind, attributes, key=None):
    body = b"".join(struct.pack("!HH", t, len(v)) + v + b"\0" * (-len(v) % 4) for t, v in attributes)
    transaction = os.urandom(12)
    if key is not None:
        # MESSAGE-INTEGRITY covers the header with the length up to itself.
        header = struct.pack("!HHI", kind, len(body) + 24, MAGIC) + transaction
        digest = hmac.new(key, header + body, hashlib.sha1).digest()
        body += struct.pack("!HH", 0x0008, 20) + digest
    return struct.pack("!HHI", kind, len(body), MAGIC) + transaction + body, transaction


def stun_attributes(reply):
    attributes, at = {}, 20
    while at + 4 <= len(reply):
        kind, length = struct.unpack("!HH", reply[at:at + 4])
        attributes[kind] = reply[at + 4:at + 4 + length]
        at += 4 + length + (-length % 4)
    return attributes


def stun_exchange(s, address, message, transaction):
    for _ in range(5):
        s.sendto(message, (address, 3478))
        try:
            reply = s.recv(2048)
        except socket.timeout:
            continue
        if reply[8:20] == transaction:
            return struct.unpack("!H", reply[:2])[0], stun_attributes(reply)
    return None, {}


def check_turn(args, server, check):
    # One socket: coturn binds its nonce to the client's address and port.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(2)
        kind, _ = stun_exchange(s, args.ice_address, *stun_message(0x0001, []))
        check(kind == 0x0101, f"coturn answers a STUN binding request: {kind}")
        if server is None:
            return
        transport = [(0x0019, bytes([17, 0, 0, 0]))]  # REQUESTED-TRANSPORT: UDP
        kind, attributes = stun_exchange(s, args.ice_address, *stun_message(0x0003, transport))
        realm, nonce = attributes.get(0x0014, b""), attributes.get(0x0015, b"")
        check(kind == 0x0113 and realm == args.host.encode(),
              f"an allocation without credentials is refused: {kind}")
        username = server["username"].encode()
        key = hashlib.md5(username + b":" + realm + b":" + server["credential"].encode()).digest()
        kind, attributes = stun_exchange(s, args.ice_address, *stun_message(
            0x0003, transport + [(0x0006, username), (0x0014, realm), (0x0015, nonce)], key))
        check(kind == 0x0103 and 0x0016 in attributes,
              f"an allocation with the gate-style credentials gets a relay address: {kind} "
              f"{attributes.get(0x0009, b'')[4:].decode(errors='replace')}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--ca", required=True)
    ap.add_argument("--ice-address", required=True)
    ap.add_argument("--turn-secret-file")
    ap.add_argument("--no-turn", action="store_true")
    ap.add_argument("--turn-only", action="store_true")
    ap.add_argument("--wait-seconds", type=float, default=20)
    args = ap.parse_args()
    failures = []

    def check(ok, text):
        print(("ok   " if ok else "FAIL ") + text, flush=True)
        if not ok:
            failures.append(text)

    if args.turn_only:
        username, credential = credentials(read_secret(args.turn_secret_file), 600)
        check_turn(args, {"username": username, "credential": credential}, check)
        return 1 if failures else 0
    context = ssl.create_default_context(cafile=args.ca)
    check_page(args, context, check)
    server = check_config(args, context, check)
    check_janus(args, context, check)
    if not args.no_turn:
        check_turn(args, server, check)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
