"""Minimal PNG reader for the packaging tests (the machine has no imaging
module for Python): 8-bit RGBA, non-interlaced, which is what rsvg-convert
writes and what the ICO entries must be."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


class PngError(Exception):
    pass


def header(data):
    """(width, height, bit_depth, colour_type, interlace) from the IHDR chunk."""
    if not data.startswith(SIGNATURE):
        raise PngError("not a PNG (bad signature)")
    length, kind = struct.unpack_from(">I4s", data, 8)
    if kind != b"IHDR" or length != 13:
        raise PngError("first chunk is not IHDR")
    width, height, depth, colour, _, _, interlace = struct.unpack_from(">IIBBBBB", data, 16)
    return width, height, depth, colour, interlace


def is_rgba8(data):
    _, _, depth, colour, _ = header(data)
    return depth == 8 and colour == 6


def decode_rgba(data):
    """(width, height, bytes) with 4 bytes per pixel, rows top to bottom."""
    width, height, depth, colour, interlace = header(data)
    if depth != 8 or colour != 6 or interlace != 0:
        raise PngError(f"unsupported PNG: depth {depth}, colour type {colour}, interlace {interlace}"
                       " (expected 8-bit RGBA, non-interlaced)")
    pos, idat = 8, bytearray()
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack_from(">I", data, pos + 8 + length)
        if zlib.crc32(kind + body) != crc:
            raise PngError(f"bad CRC in {kind!r} chunk")
        if kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    raw = zlib.decompress(bytes(idat))
    stride = width * 4
    if len(raw) != height * (stride + 1):
        raise PngError("image data has the wrong length")
    out = bytearray(height * stride)
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = row[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if kind == 0:
                pred = 0
            elif kind == 1:
                pred = a
            elif kind == 2:
                pred = b
            elif kind == 3:
                pred = (a + b) // 2
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            else:
                raise PngError(f"bad filter type {kind} in row {y}")
            row[x] = (row[x] + pred) & 0xFF
        out[y * stride:(y + 1) * stride] = row
        prev = row
    return width, height, bytes(out)


def compare(expected, actual, channel_tolerance=8, max_bad_fraction=0.005):
    """None if the two PNGs show the same picture within anti-aliasing noise
    of another renderer version, else a text saying how they differ."""
    ew, eh, ep = decode_rgba(expected)
    aw, ah, ap = decode_rgba(actual)
    if (ew, eh) != (aw, ah):
        return f"size {aw}x{ah}, expected {ew}x{eh}"
    bad = worst = 0
    for i in range(0, len(ep), 4):
        diff = max(abs(ep[i + k] - ap[i + k]) for k in range(4))
        worst = max(worst, diff)
        if diff > channel_tolerance:
            bad += 1
    pixels = ew * eh
    # At least one pixel may differ, so tiny sizes are not stricter than big ones.
    if bad > max(1, int(pixels * max_bad_fraction)):
        return f"{bad} of {pixels} pixels differ by more than {channel_tolerance} (worst {worst})"
    return None
