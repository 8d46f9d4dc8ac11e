#!/usr/bin/env python3
"""The committed icons must be what scripts/render-icons.sh makes of icon.svg
now: re-render into a temporary folder and compare picture by picture. The
ICO must hold exactly 16, 32 and 48 px images, each a 32-bit RGBA PNG."""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pngread  # noqa: E402

ICO_SIZES = (16, 32, 48)
HICOLOR_SIZES = (16, 32, 48, 64, 128, 256)


def ico_entries(data):
    """[(width, height, bit_count, image bytes)] from an ICO file."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon file (ICONDIR reserved/type)")
    entries = []
    for i in range(count):
        w, h, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        if offset + size > len(data):
            raise ValueError(f"entry {i} runs past the end of the file")
        entries.append((w or 256, h or 256, bits, data[offset:offset + size]))
    return entries


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--app-id", required=True)
    args = ap.parse_args()
    icons = os.path.join(args.source_dir, "native", "icons")
    failures = []

    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def same_picture(label, committed, fresh):
        try:
            problem = pngread.compare(fresh, committed)
        except pngread.PngError as e:
            problem = str(e)
        if problem:
            failures.append(f"{label}: {problem}")

    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(args.source_dir, "scripts", "render-icons.sh")
        subprocess.run(["sh", script, tmp, args.app_id], check=True)

        rel = ["icon.png"] + [f"hicolor/{s}x{s}/apps/{args.app_id}.png" for s in HICOLOR_SIZES]
        for r in rel:
            committed = os.path.join(icons, r)
            if not os.path.exists(committed):
                failures.append(f"{r}: not committed (run scripts/render-icons.sh)")
                continue
            same_picture(r, read(committed), read(os.path.join(tmp, r)))
        for s in HICOLOR_SIZES:
            path = os.path.join(icons, f"hicolor/{s}x{s}/apps/{args.app_id}.png")
            if not os.path.exists(path):
                continue
            w, h, _, _, _ = pngread.header(read(path))
            if (w, h) != (s, s):
                failures.append(f"hicolor {s}x{s} icon is {w}x{h}")

        svg = f"hicolor/scalable/apps/{args.app_id}.svg"
        if not os.path.exists(os.path.join(icons, svg)):
            failures.append(f"{svg}: not committed")
        elif read(os.path.join(icons, svg)) != read(os.path.join(icons, "icon.svg")):
            failures.append(f"{svg}: differs from icon.svg")

        committed_ico = ico_entries(read(os.path.join(icons, "icon.ico")))
        fresh_ico = ico_entries(read(os.path.join(tmp, "icon.ico")))
        sizes = [(w, h) for w, h, _, _ in committed_ico]
        if sizes != [(s, s) for s in ICO_SIZES]:
            failures.append(f"icon.ico holds {sizes}, expected 16x16, 32x32, 48x48")
        else:
            for (w, h, bits, img), (_, _, _, fresh) in zip(committed_ico, fresh_ico):
                label = f"icon.ico {w}x{h}"
                if bits != 32:
                    failures.append(f"{label}: directory says {bits} bits per pixel")
                if not img.startswith(pngread.SIGNATURE):
                    failures.append(f"{label}: stored as BMP, not PNG")
                    continue
                if not pngread.is_rgba8(img):
                    failures.append(f"{label}: PNG is not 8-bit RGBA")
                pw, ph, _, _, _ = pngread.header(img)
                if (pw, ph) != (w, h):
                    failures.append(f"{label}: PNG inside is {pw}x{ph}")
                same_picture(label, img, fresh)

    for f in failures:
        print("FAIL", f)
    if failures:
        print("Re-render with scripts/render-icons.sh and commit native/icons.")
        return 1
    print("icons match icon.svg")
    return 0


if __name__ == "__main__":
    sys.exit(main())
