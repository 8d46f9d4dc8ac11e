#!/usr/bin/env python3
"""Compiles the configured Windows resource script with mingw-w64 windres
and reads the compiled .res back: icon group 32512 with the three PNG images
of icons/icon.ico, the version resource, and the manifest as resource 1."""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pngread  # noqa: E402
from check_icons import ico_entries  # noqa: E402

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
VOS_NT_WINDOWS32, VFT_APP = 0x40004, 0x1
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"


def align4(n):
    return (n + 3) & ~3


def read_id(data, pos):
    """A resource type or name: 0xFFFF + number, or a NUL-ended UTF-16 string."""
    first, = struct.unpack_from("<H", data, pos)
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def parse_res(data):
    """{(type, name): (language, bytes)} from a .res file."""
    resources, pos = {}, 0
    while pos < len(data):
        size, header_size = struct.unpack_from("<II", data, pos)
        kind, p = read_id(data, pos + 8)
        name, p = read_id(data, p)
        p = align4(p)
        _, _, language, _, _ = struct.unpack_from("<IHHII", data, p)
        body = data[pos + header_size:pos + header_size + size]
        if not (size == 0 and kind == 0 and name == 0):  # the leading empty entry
            if (kind, name) in resources:
                raise ValueError(f"resource {kind}/{name} appears twice")
            resources[(kind, name)] = (language, body)
        pos = align4(pos + header_size + size)
    return resources


def read_utf16z(data, pos):
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def version_node(data, pos):
    """One VS_VERSIONINFO-style node: (key, value bytes, value type, children)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, pos)
    key, p = read_utf16z(data, pos + 6)
    p = align4(p)
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[p:p + value_bytes]
    p = align4(p + value_bytes)
    children, end = [], pos + length
    while p < end:
        child = version_node(data, p)
        children.append(child)
        p = align4(p + struct.unpack_from("<H", data, p)[0])
    return key, value, value_type, children


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--windres", required=True)
    ap.add_argument("--rc", required=True)
    ap.add_argument("--exe", help="read the resources back from this built .exe instead")
    ap.add_argument("--include", action="append", default=[])
    ap.add_argument("--ico", required=True)
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--product-name", required=True)
    ap.add_argument("--company", required=True)
    args = ap.parse_args()
    failures = []
    check = lambda ok, text: ok or failures.append(text)  # noqa: E731
    if not os.path.isfile(args.rc):
        print(f"FAIL {args.rc} is missing: cmake/packaging.cmake configures it; is it included?")
        return 1

    with tempfile.TemporaryDirectory() as tmp:
        res_path = os.path.join(tmp, "murkhalls.res")
        # The host C preprocessor stands in for mingw's gcc, which the test
        # machine does not need; the script uses no Windows headers.
        cmd = [args.windres, "--preprocessor=cpp", "--preprocessor-arg=-DRC_INVOKED"]
        cmd += [f"--include-dir={d}" for d in args.include]
        cmd += ["--input", args.rc, "--output-format=res", "--output", res_path]
        if args.exe:  # windres reads a PE image's resource section as COFF input
            cmd = [args.windres, "--input-format=coff", "--input", args.exe,
                   "--output-format=res", "--output", res_path]
        subprocess.run(cmd, check=True)
        with open(res_path, "rb") as f:
            res = parse_res(f.read())

    with open(args.ico, "rb") as f:
        ico = ico_entries(f.read())

    groups = [name for kind, name in res if kind == RT_GROUP_ICON]
    check(groups == [32512], f"icon groups {groups}, expected only 32512")
    icon_ids = sorted(name for kind, name in res if kind == RT_ICON)
    if (RT_GROUP_ICON, 32512) in res:
        group = res[(RT_GROUP_ICON, 32512)][1]
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        check((reserved, kind) == (0, 1), "group icon header is not an icon directory")
        check(count == 3, f"icon group has {count} images, expected 3")
        used, sizes = [], []
        for i in range(count):
            w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            label = f"group entry {i + 1} ({w}x{h})"
            check(bits == 32 and planes == 1 and colours == 0, f"{label}: {bits} bpp, {planes} planes")
            used.append(icon_id)
            sizes.append((w, h))
            if (RT_ICON, icon_id) not in res:
                failures.append(f"{label}: icon {icon_id} is missing")
                continue
            image = res[(RT_ICON, icon_id)][1]
            check(len(image) == size, f"{label}: size {size} in group, {len(image)} in icon")
            if not image.startswith(pngread.SIGNATURE):
                failures.append(f"{label}: image is not a PNG")
                continue
            check(pngread.is_rgba8(image), f"{label}: PNG is not 8-bit RGBA")
            check(pngread.header(image)[:2] == (w, h), f"{label}: PNG size differs")
            check(i < len(ico) and image == ico[i][3], f"{label}: differs from icons/icon.ico")
        check(sizes == [(16, 16), (32, 32), (48, 48)], f"group sizes {sizes}, expected 16, 32, 48")
        check(sorted(used) == icon_ids, f"icons {icon_ids} but the group uses {sorted(used)}")

    if (RT_VERSION, 1) not in res:
        failures.append("no version resource with id 1")
    else:
        key, fixed, _, children = version_node(res[(RT_VERSION, 1)][1], 0)
        check(key == "VS_VERSION_INFO", f"version root key {key!r}")
        (sig, _, fv_ms, fv_ls, pv_ms, pv_ls, _, flags, os_, ftype, _, _, _) = struct.unpack("<13I", fixed)
        check(sig == VS_FIXEDFILEINFO_SIGNATURE, "fixed file info signature")
        parts = [int(x) for x in args.version.split(".")] + [0]
        want_ms, want_ls = (parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]
        check((fv_ms, fv_ls) == (want_ms, want_ls), f"FILEVERSION {fv_ms:#x},{fv_ls:#x}")
        check((pv_ms, pv_ls) == (want_ms, want_ls), f"PRODUCTVERSION {pv_ms:#x},{pv_ls:#x}")
        check(flags == 0, f"FILEFLAGS {flags:#x}")
        check(os_ == VOS_NT_WINDOWS32, f"FILEOS {os_:#x}")
        check(ftype == VFT_APP, f"FILETYPE {ftype:#x}")
        blocks = {c[0]: c for c in children}
        check(sorted(blocks) == ["StringFileInfo", "VarFileInfo"], f"version blocks {sorted(blocks)}")
        if "StringFileInfo" in blocks:
            tables = blocks["StringFileInfo"][3]
            check([t[0] for t in tables] == ["000004B0"], f"string tables {[t[0] for t in tables]}")
            strings = {}
            for table in tables:
                for k, v, vtype, _ in table[3]:
                    check(vtype == 1, f"{k}: not a text value")
                    strings[k] = v.decode("utf-16-le").rstrip("\0")
            want = {"FileVersion": args.version, "ProductVersion": args.version,
                    "ProductName": args.product_name, "FileDescription": args.product_name,
                    "CompanyName": args.company}
            check(strings == want, f"version strings {strings}, expected {want}")
        if "VarFileInfo" in blocks:
            var = blocks["VarFileInfo"][3]
            check([v[0] for v in var] == ["Translation"], "VarFileInfo must hold only Translation")
            if var:
                value = var[0][1]
                pairs = [struct.unpack_from("<HH", value, i) for i in range(0, len(value), 4)]
                check(pairs == [(0x0000, 0x04B0)], f"translations {pairs}")

    if (RT_MANIFEST, 1) not in res:
        failures.append("no manifest with id 1")
    else:
        manifest = res[(RT_MANIFEST, 1)][1]
        with open(args.manifest, "rb") as f:
            check(manifest == f.read(), "manifest resource differs from the manifest file")
        root = ET.fromstring(manifest)
        deps = root.findall(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
        got = [d.attrib for d in deps]
        want = [{"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                 "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}]
        check(got == want, f"manifest dependencies {got}")
        text = manifest.decode("utf-8")
        check("requestedExecutionLevel" not in text, "manifest declares requestedExecutionLevel")
        # Per-monitor DPI awareness: PerMonitorV2 (Windows 10 1703+), with the older
        # per-monitor form for systems before it.
        ws2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
        ws2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
        settings = f"{{urn:schemas-microsoft-com:asm.v3}}application/{{urn:schemas-microsoft-com:asm.v3}}windowsSettings"
        aware = [e.text for e in root.findall(f"{settings}/{ws2005}dpiAware")]
        awareness = [e.text for e in root.findall(f"{settings}/{ws2016}dpiAwareness")]
        check(aware == ["true/pm"], f"dpiAware {aware}, expected ['true/pm']")
        check(awareness == ["PerMonitorV2"], f"dpiAwareness {awareness}, expected ['PerMonitorV2']")
        compat = "{urn:schemas-microsoft-com:compatibility.v1}"
        os_ids = [e.attrib.get("Id") for e in
                  root.findall(f"{compat}compatibility/{compat}application/{compat}supportedOS")]
        # One identifier stands for both Windows 10 and Windows 11.
        check(os_ids == ["{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"], f"supportedOS {os_ids}")

    expected = {(RT_GROUP_ICON, 32512), (RT_VERSION, 1), (RT_MANIFEST, 1)} | {(RT_ICON, i) for i in icon_ids}
    extra = sorted(set(res) - expected, key=str)
    check(not extra, f"unexpected resources {extra}")

    for f in failures:
        print("FAIL", f)
    if failures:
        return 1
    print(f"{len(res)} resources as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
