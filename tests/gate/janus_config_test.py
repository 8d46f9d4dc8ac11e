#!/usr/bin/env python3
"""service/janus/write-config.sh: what it refuses, what it writes, and Janus's candidates.

usage: janus_config_test.py   (runs itself again in a private loopback network)

A table of arguments, each refused with its reason or rendered as expected;
then the real Janus, given --public-address, answers an offer with that
address as its only candidate address (not the private ICE address).
"""
import asyncio
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "webrtc"))
import private_network  # noqa: E402
try:
    import websockets  # noqa: F401  (room_service connects with it)
except ImportError:
    print("skip: python3-websockets is missing")
    sys.exit(77)
from room_service import WRITE_CONFIG, Failure, JanusClient, RoomService, check  # noqa: E402

ICE_ADDRESS = private_network.ICE_ADDRESS
# Only written into Janus's SDP: nothing is ever sent to it.
PUBLIC_ADDRESS = "127.0.0.9"


def secret_file(folder, name, text, mode=0o600):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def render(folder, args):
    """write-config.sh into a fresh 0700 folder: (exit code, stderr, janus.jcfg, transport)."""
    target = tempfile.mkdtemp(dir=folder)
    os.chmod(target, 0o700)
    done = subprocess.run([WRITE_CONFIG, target, *args], capture_output=True, text=True,
                          timeout=20)
    read = lambda name: (open(os.path.join(target, name)).read()  # noqa: E731
                         if os.path.exists(os.path.join(target, name)) else "")
    return (done.returncode, done.stderr, read("janus.jcfg"),
            read("janus.transport.websockets.jcfg"))


def setting(text, name):
    found = re.findall(r'^\s*%s = "?([^"\n]*)"?$' % name, text, re.M)
    return found[0] if found else None


def check_arguments(folder):
    key = secret_file(folder, "admin-key", secrets.token_urlsafe(32))
    api = secrets.token_urlsafe(32)
    api_file = secret_file(folder, "api-secret", api + "\n")
    loose = secret_file(folder, "loose", secrets.token_urlsafe(32), 0o644)
    short = secret_file(folder, "short", "abc")
    base = [ICE_ADDRESS, key]
    with_secret = ["--api-secret-file", api_file]
    # (name, arguments after the folder, refusal or None, expected settings when written)
    cases = [
        ("unix socket", base + ["unix:/run/j.sock"], None,
         {"ws_unix": "/run/j.sock", "ws_ip": None, "api_secret": None, "nat_1_1_mapping": None}),
        ("loopback port", base + ["tcp:8188"], None,
         {"ws_port": "8188", "ws_ip": "127.0.0.1", "api_secret": None}),
        ("network address with a secret", base + ["tcp:10.1.2.3:8188"] + with_secret, None,
         {"ws_port": "8188", "ws_ip": "10.1.2.3", "api_secret": api}),
        ("rtp ports and a public address", base + ["unix:/run/j.sock", "30000-30100",
                                                   "--public-address", "203.0.113.5"], None,
         {"rtp_port_range": "30000-30100", "nat_1_1_mapping": "203.0.113.5",
          "keep_private_host": "false"}),
        ("network address without a secret", base + ["tcp:10.1.2.3:8188"],
         "needs --api-secret-file", None),
        ("octet out of range", base + ["tcp:10.1.2.300:8188"] + with_secret, "IPv4", None),
        ("host name", base + ["tcp:janus.example:8188"] + with_secret, "IPv4", None),
        ("port out of range", base + ["tcp:10.1.2.3:70000"] + with_secret, "port", None),
        ("port zero", base + ["tcp:0"], "port", None),
        ("public host name", base + ["unix:/run/j.sock", "--public-address", "rooms.example"],
         "public address", None),
        ("public address without value", base + ["unix:/run/j.sock", "--public-address"],
         "usage", None),
        ("unknown option", base + ["unix:/run/j.sock", "--verbose"], "usage", None),
        ("secret file readable by others", base + ["tcp:8188", "--api-secret-file", loose],
         "mode 0600", None),
        ("secret too short", base + ["tcp:8188", "--api-secret-file", short], "32 to 128", None),
        ("missing secret file", base + ["tcp:8188", "--api-secret-file", folder + "/none"],
         "mode 0600", None),
    ]
    for name, args, refusal, expected in cases:
        code, stderr, core, transport = render(folder, args)
        if refusal:
            check(code != 0 and refusal in stderr and not core,
                  f"{name}: refused ({stderr.strip()!r}), nothing written")
            continue
        both = core + transport
        got = {k: setting(both, k) for k in expected}
        shown = {k: ("(the secret)" if k == "api_secret" and v else v) for k, v in got.items()}
        check(code == 0 and got == expected, f"{name}: written as {shown}")


async def check_candidates(service):
    """A publisher's offer through Janus directly: the answer's candidates name the public
    address only."""
    async with service.janus_connect() as ws:
        client = JanusClient(ws)
        await client.create_session()
        handle = await client.attach("janus.plugin.videoroom")
        room = secrets.token_hex(16)
        created = await client.message(handle, {"request": "create", "room": room,
                                                "admin_key": service.admin_key,
                                                "publishers": 1})
        check(created["plugindata"]["data"].get("videoroom") == "created", "a test room opens")
        await client.message(handle, {"request": "join", "ptype": "publisher", "room": room})
        answer = await client.message(handle, {"request": "publish"}, jsep={
            "type": "offer", "sdp": offer_sdp()})
        sdp = answer.get("jsep", {}).get("sdp", "")
        addresses = set(re.findall(r"^a=candidate:\S+ \d+ \w+ \d+ (\S+) ", sdp, re.M))
        check(addresses == {PUBLIC_ADDRESS},
              f"Janus's candidates name the public address only ({addresses})")
        await client.message(handle, {"request": "destroy", "room": room,
                                      "admin_key": service.admin_key})


def offer_sdp():
    fingerprint = ":".join("%02X" % b for b in secrets.token_bytes(32))
    return "\r\n".join([
        "v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0",
        "a=msid-semantic: WMS", "m=audio 9 UDP/TLS/RTP/SAVPF 111", "c=IN IP4 0.0.0.0",
        "a=mid:0", "a=sendonly", "a=rtcp-mux", "a=ice-ufrag:" + secrets.token_hex(4),
        "a=ice-pwd:" + secrets.token_hex(12), "a=fingerprint:sha-256 " + fingerprint,
        "a=setup:actpass", "a=rtpmap:111 opus/48000/2", ""])


def main():
    if not os.path.exists("/usr/bin/janus"):
        print("skip: Debian's janus is missing")
        return 77
    if not all(shutil.which(tool) for tool in ("unshare", "ip")):
        print("skip: unshare or ip is missing")
        return 77
    if not private_network.in_private_network():
        return private_network.rerun_inside([os.path.abspath(__file__)])
    private_network.bring_up_loopback()
    folder = tempfile.mkdtemp(prefix="murkhalls-janus-config.")
    service = RoomService(gate=None, ice_address=ICE_ADDRESS,
                          janus_args=("--public-address", PUBLIC_ADDRESS))
    try:
        check_arguments(folder)
        service.start(with_gate=False)
        asyncio.run(check_candidates(service))
    except (Failure, AssertionError, asyncio.TimeoutError, OSError, KeyError) as failure:
        print("FAIL:", repr(failure))
        return 1
    finally:
        service.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
