"""Reference values for the room page's crypto, from Python's hashlib/hmac and
python3-cryptography's AES-GCM, written from the rules the page follows
(RFC 5869 HKDF, RFC 9605 SFrame, the launcher's fingerprint).

  vectors.py make          prints fresh random cases as JSON
  vectors.py check FILE    opens what the page sealed (FILE: JSON from the test)
"""
import base64
import hashlib
import hmac
import json
import os
import secrets
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789"
LABEL = "QUORVANE-MURKHALLS-KEY-FPRINT-1:"
SUITE = 0x0004


def hkdf(ikm, salt, info, size):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    out, block, i = b"", b"", 1
    while len(out) < size:
        block = hmac.new(prk, block + info + bytes([i]), hashlib.sha256).digest()
        out += block
        i += 1
    return out[:size]


def room(passphrase, slug, info, size):
    return hkdf(passphrase.encode(), ("murkhalls/v1/" + slug).encode(), info.encode(), size)


def b64u(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64u(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def fingerprint(label, slug, passphrase):
    d = hashlib.sha256((label + slug + ":" + passphrase).encode()).digest()
    return "-".join("%02X" % b for b in d[:6])


def sframe_keys(base, kid):
    prk = hmac.new(b"", base, hashlib.sha256).digest()
    tail = kid.to_bytes(8, "big") + SUITE.to_bytes(2, "big")

    def expand(what, size):
        return hmac.new(prk, b"SFrame 1.0 Secret " + what + b" " + tail + b"\x01",
                        hashlib.sha256).digest()[:size]
    return expand(b"key", 16), expand(b"salt", 12)


def encode_value(v):
    if v < 8:
        return v, b""
    n = max(1, (v.bit_length() + 7) // 8)
    return n - 1, v.to_bytes(n, "big")


def header(kid, ctr):
    k, kb = encode_value(kid)
    c, cb = encode_value(ctr)
    config = ((0x80 if kb else 0) | (k << 4) | (0x08 if cb else 0) | c)
    return bytes([config]) + kb + cb


def nonce(salt, ctr):
    c = ctr.to_bytes(12, "big")
    return bytes(a ^ b for a, b in zip(salt, c))


def seal_frame(base, kid, ctr, data, clear):
    key, salt = sframe_keys(base, kid)
    h = header(kid, ctr)
    ct = AESGCM(key).encrypt(nonce(salt, ctr), data[clear:], h + data[:clear])
    return data[:clear] + h + ct


def open_frame(base, data, clear, kid, ctr):
    key, salt = sframe_keys(base, kid)
    h = header(kid, ctr)
    assert data[clear:clear + len(h)] == h, "header"
    return data[:clear] + AESGCM(key).decrypt(nonce(salt, ctr), data[clear + len(h):],
                                              h + data[:clear])


def bound(kind, room_id, sender, counter):
    return f"murkhalls/v1/{kind}\0{room_id}\0{sender}\0".encode() + counter.to_bytes(8, "big")


def seal_chat(key, kind, room_id, sender, counter, value):
    n = os.urandom(12)
    ct = AESGCM(key).encrypt(n, json.dumps(value).encode(), bound(kind, room_id, sender, counter))
    return "v1." + b64u(counter.to_bytes(8, "big") + n + ct)


def open_chat(key, kind, room_id, sender, envelope):
    raw = unb64u(envelope[3:])
    counter = int.from_bytes(raw[:8], "big")
    plain = AESGCM(key).decrypt(raw[8:20], raw[20:], bound(kind, room_id, sender, counter))
    return counter, json.loads(plain.decode())


def random_case():
    slug = secrets.choice(["brave-otter-", "a_b", "quiet-hall-"]) + str(secrets.randbelow(9999))
    passphrase = "".join(secrets.choice(ALPHABET) for _ in range(24))
    return slug, passphrase


def make():
    rooms = []
    for _ in range(4):
        slug, passphrase = random_case()
        room_id = room(passphrase, slug, "room id", 16).hex()
        media = room(passphrase, slug, "media", 16)
        chat = room(passphrase, slug, "chat", 32)
        label = secrets.choice([LABEL, "OTHER-LABEL-FOR-A-TEST-BUILD-00:"])
        frames = []
        for kid, ctr in [(0, 0), (7, 7), (8, 8), (255, 256), (secrets.randbits(64), 2**40 + 5)]:
            for clear, size in [(10, 300), (3, 120), (1, 60), (3, 3), (1, 0)]:
                data = os.urandom(size)
                frames.append({"kid": str(kid), "ctr": str(ctr), "clear": clear,
                               "plain": data.hex(), "sealed": seal_frame(media, kid, ctr, data, clear).hex()})
        key, salt = sframe_keys(media, int(frames[-1]["kid"]))
        sender = secrets.token_hex(8)
        chats = [{"kind": kind, "sender": sender, "counter": c, "value": v,
                  "envelope": seal_chat(chat, kind, room_id, sender, c, v)}
                 for kind, c, v in [("chat", 0, {"t": "chat", "text": "hello"}),
                                    ("chat", 1, {"t": "chat", "text": "Grüße ✓"}),
                                    ("name", 2, {"name": "Ada"})]]
        rooms.append({
            "slug": slug, "passphrase": passphrase, "label": label,
            "fingerprint": fingerprint(label, slug, passphrase),
            "roomId": room_id,
            "pin": b64u(room(passphrase, slug, "join secret", 16)),
            "media": media.hex(), "chat": chat.hex(),
            "lastKid": {"key": key.hex(), "salt": salt.hex()},
            "frames": frames, "chats": chats,
        })
    json.dump({"rooms": rooms}, sys.stdout)


def check(path):
    with open(path, encoding="utf-8") as f:
        sealed = json.load(f)
    opened = 0
    for r in sealed["rooms"]:
        media, chat = bytes.fromhex(r["media"]), bytes.fromhex(r["chat"])
        for fr in r["frames"]:
            got = open_frame(media, bytes.fromhex(fr["sealed"]), fr["clear"], int(fr["kid"]), int(fr["ctr"]))
            assert got.hex() == fr["plain"], "frame content"
            opened += 1
        for c in r["chats"]:
            counter, value = open_chat(chat, c["kind"], r["roomId"], c["sender"], c["envelope"])
            assert counter == c["counter"] and value == c["value"], "chat content"
            opened += 1
    print(json.dumps({"opened": opened}))


if __name__ == "__main__":
    if sys.argv[1:2] == ["make"]:
        make()
    elif sys.argv[1:2] == ["check"] and len(sys.argv) == 3:
        check(sys.argv[2])
    else:
        sys.exit("usage: vectors.py make | check FILE")
