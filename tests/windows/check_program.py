#!/usr/bin/env python3
"""The Windows program under Wine and Xvfb, with no WebView2 runtime installed:
- the .exe is a PE32+ GUI program (the `file` tool's word, and the PE header's Subsystem field);
- it shows the missing-runtime dialog (caption "Error" and its three paragraphs),
  which a helper program under the same Wine reads and closes;
- then it writes its one failure line to standard error and exits with status 101."""

import argparse
import os
import struct
import subprocess
import sys

IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS = 0x20B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
ADDRESS = "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
PARAGRAPHS = [
    "Could not find the WebView2 Runtime.",
    "Make sure it is installed or download it from ",
    "You may have it installed on another user account, but it is not available for this one.",
]
STDERR_LINE = "error running Murkhalls desktop client: could not find the WebView2 Runtime"


def pe_header(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    if data[:2] != b"MZ":
        return None
    offset, = struct.unpack_from("<I", data, 0x3C)
    if data[offset:offset + 4] != b"PE\0\0":
        return None
    machine, = struct.unpack_from("<H", data, offset + 4)
    optional = offset + 24
    magic, = struct.unpack_from("<H", data, optional)
    subsystem, = struct.unpack_from("<H", data, optional + 68)
    return machine, magic, subsystem


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine-run", required=True)
    ap.add_argument("--file", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--closer", required=True)
    args = ap.parse_args()
    failures = []
    check = lambda ok, text: ok or failures.append(text)  # noqa: E731

    described = subprocess.run([args.file, "-b", args.program], capture_output=True, text=True).stdout
    print("file:", described.strip())
    check(described.startswith("PE32+ executable (GUI) x86-64"), f"file says {described.strip()!r}")
    header = pe_header(args.program)
    check(header == (IMAGE_FILE_MACHINE_AMD64, PE32_PLUS, IMAGE_SUBSYSTEM_WINDOWS_GUI),
          f"PE header (machine, magic, subsystem) {header}")

    if not os.environ.get("DISPLAY"):
        failures.append("no DISPLAY: the test command runs this stage under xvfb-run")
    else:
        program = subprocess.Popen([args.wine_run, args.program], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        closer = subprocess.run([args.wine_run, args.closer, "Error", "60"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=90)
        try:
            out, err = program.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            program.kill()
            out, err = program.communicate()
            failures.append("the program did not end after its dialog was closed")
        seen = closer.stdout.replace("\r\n", "\n")
        print("dialog as read by the helper:\n" + seen.rstrip())
        check(closer.returncode == 0, f"no dialog appeared (helper status {closer.returncode})")
        lines = seen.splitlines()
        check("caption: Error" in lines, "the dialog's caption is not \"Error\"")
        texts = "\n".join(line[len("text: "):] for line in lines if line.startswith("text: "))
        texts = texts.replace("\\n", "\n")
        for paragraph in PARAGRAPHS:
            check(paragraph in texts, f"the dialog does not say {paragraph!r}")
        # The link's text is the page's own address (task dialog link markup).
        link = f'<A href="{ADDRESS}">{ADDRESS}</A>'
        check(link in texts, f"the dialog does not link {ADDRESS} as {link}")
        check("\n\n".join([PARAGRAPHS[0], PARAGRAPHS[1] + link, PARAGRAPHS[2]]) in texts,
              "the three paragraphs are not separated by blank lines")
        err_lines = [line for line in err.replace("\r\n", "\n").splitlines() if line.strip()]
        print("standard error:", err_lines)
        print("exit status:", program.returncode)
        check(err_lines == [STDERR_LINE], f"standard error {err_lines}, expected [{STDERR_LINE!r}]")
        check(program.returncode == 101, f"exit status {program.returncode}, expected 101")
        check(out == "", f"standard output {out!r}")

    for f in failures:
        print("FAIL", f)
    if failures:
        return 1
    print("the Windows program shows the missing-runtime dialog, writes its line and exits 101")
    return 0


if __name__ == "__main__":
    sys.exit(main())
