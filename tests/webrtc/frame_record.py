"""What the SFU relayed, read back from Janus's recordings (.mjr files).

A recording holds the RTP packets Janus received from one publisher's track.
Video packets are put back together into VP8 frames (RFC 7741), audio packets
are one Opus frame each; every complete frame is then opened with AES-GCM the
way the room page's worker sealed it. Uses Debian's python3-cryptography.
"""
import json
import os
import struct

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

IV_BYTES = 12
TAG_BYTES = 16


def frame_key(passphrase, slug):
    """The page's HKDF-SHA-256 derivation of the frame key."""
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=b"murkhalls room " + slug.encode(),
                info=b"media frames").derive(passphrase.encode())


def read_mjr(path):
    """(info, [rtp packet bytes]) of a Janus recording, format MJR00002."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"MJR00002":
        raise ValueError(path + ": not an MJR00002 recording")
    (length,) = struct.unpack_from("!H", data, 8)
    info = json.loads(data[10:10 + length])
    packets, at = [], 10 + length
    while at + 10 <= len(data):
        if data[at:at + 4] != b"MEET":
            raise ValueError("%s: bad packet marker at %d" % (path, at))
        (size,) = struct.unpack_from("!H", data, at + 8)
        packets.append(data[at + 10:at + 10 + size])
        at += 10 + size
    return info, packets


def parse_rtp(packet):
    """(sequence, timestamp, marker, payload) of one RTP packet."""
    first, second, seq, ts = struct.unpack_from("!BBHI", packet)
    at = 12 + 4 * (first & 0x0F)
    if first & 0x10:
        (words,) = struct.unpack_from("!H", packet, at + 2)
        at += 4 + 4 * words
    end = len(packet)
    if first & 0x20:
        end -= packet[-1]
    return seq, ts, bool(second & 0x80), packet[at:end]


def vp8_descriptor(payload):
    """(start of partition 0, length of the payload descriptor)."""
    first, at = payload[0], 1
    if first & 0x80:
        ext, at = payload[1], 2
        if ext & 0x80:
            at += 2 if payload[at] & 0x80 else 1
        if ext & 0x40:
            at += 1
        if ext & 0x30:
            at += 1
    return bool(first & 0x10) and (first & 0x07) == 0, at


def vp8_frames(packets):
    """Complete VP8 frames: first packet starts partition 0, last has the marker, no gaps."""
    by_ts, base, last = {}, None, None
    for raw in packets:
        seq, ts, marker, payload = parse_rtp(raw)
        if not payload:
            continue  # padding
        if base is None:
            base, last = seq, seq
        # Unwrap the 16-bit sequence number around the previous one.
        ext = last + ((seq - last + 0x8000) & 0xFFFF) - 0x8000
        last = ext
        by_ts.setdefault(ts, {})[ext] = (marker, payload)
    frames = []
    for parts in by_ts.values():
        seqs = sorted(parts)
        if seqs != list(range(seqs[0], seqs[0] + len(seqs))):
            continue
        start, _ = vp8_descriptor(parts[seqs[0]][1])
        if not start or not parts[seqs[-1]][0]:
            continue
        frame = b""
        for s in seqs:
            payload = parts[s][1]
            frame += payload[vp8_descriptor(payload)[1]:]
        frames.append(frame)
    return frames


def opus_frames(packets):
    return [p for p in (parse_rtp(raw)[3] for raw in packets) if p]


def clear_bytes(frame, kind):
    if kind == "audio":
        return 1
    return 10 if frame[0] & 0x01 == 0 else 3  # VP8 key frames have P = 0


def opens(key, frame, kind):
    n = clear_bytes(frame, kind)
    if len(frame) < n + TAG_BYTES + IV_BYTES:
        return False
    try:
        AESGCM(key).decrypt(frame[-IV_BYTES:], frame[n:-IV_BYTES], frame[:n])
        return True
    except InvalidTag:
        return False


def recorded_frames(folder, feed_id):
    """{"audio"|"video": [frames]} recorded from one publisher."""
    found = {}
    for name in sorted(os.listdir(folder)):
        if f"-user-{feed_id}-" not in name or not name.endswith(".mjr"):
            continue
        info, packets = read_mjr(os.path.join(folder, name))
        kind = {"v": "video", "a": "audio"}[info["t"]]
        found.setdefault(kind, []).extend(
            vp8_frames(packets) if kind == "video" else opus_frames(packets))
    return found


def check_recordings(folder, feeds, keys, slug, check, min_frames):
    """feeds: {peer: Janus feed id}; keys: {peer: passphrase}.

    Every frame the SFU relayed from a peer opens under that peer's key and
    under no other key: Janus only ever held ciphertext.
    """
    derived = {peer: frame_key(secret, slug) for peer, secret in keys.items()}
    for peer, feed_id in feeds.items():
        frames = recorded_frames(folder, feed_id)
        for kind in ("video", "audio"):
            got = frames.get(kind, [])
            own = sum(opens(derived[peer], f, kind) for f in got)
            others = sum(opens(k, f, kind) for other, k in derived.items()
                         if keys[other] != keys[peer] for f in got)
            check(len(got) >= min_frames and own == len(got) and others == 0,
                  f"the SFU relayed {peer}'s {kind} as ciphertext: {own} of {len(got)} recorded "
                  f"frames open under {peer}'s key, {others} under the other key")
