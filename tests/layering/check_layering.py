#!/usr/bin/env python3
"""Fails when code outside an engine includes an engine's headers.

The shell core, the commands, the room code and the URL library know no
engine: GTK, GDK, WebKit and JavaScriptCore headers belong to the GTK engine
alone, GLib to the engines that run on its loop. Of an engine's own headers,
code outside it (the builder) includes only the engine itself. The URL library
stands alone: of this project's headers it includes its own and the shared
Result only.
Usage: check_layering.py NATIVE_DIR
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
# header prefix -> folders (relative to native/) that may include it
ALLOWED = {
    ("gtk/", "gdk/", "gdk-pixbuf/", "webkit2/", "webkit/", "jsc/", "JavaScriptCore/", "libsoup/"):
        ("shell/gtk/",),
    ("glib.h", "glib/", "gio/", "glib-object.h", "gobject/"):
        ("shell/gtk/", "shell/chromium/", "shell/glib/"),
    ("xcb/",): ("shell/chromium/",),
}
# engine folder (relative to native/) -> the one header others may include
ENGINES = {"shell/gtk/": "gtk_engine.h", "shell/chromium/": "chromium_engine.h"}


def engine_internal(native, rel, header):
    """The engine folder whose internal header `header` names, for a file outside it."""
    name = header.rsplit("/", 1)[-1]
    for folder, public in ENGINES.items():
        if rel.startswith(folder) or name == public:
            continue
        if (native / folder / name).is_file() and (header == name or header.endswith(folder + name)):
            return folder
    return None
URL_LIBRARY = "url/"
URL_LIBRARY_MAY_INCLUDE = ("url/", "support/result.h")


def violations(native):
    found = []
    for path in sorted(native.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".cc", ".in") or not path.is_file():
            continue
        rel = path.relative_to(native).as_posix()
        text = path.read_text(encoding="utf-8", errors="replace")
        if rel.startswith(URL_LIBRARY):
            for header in QUOTED_INCLUDE.findall(text):
                if not header.startswith(URL_LIBRARY_MAY_INCLUDE):
                    found.append(f"{rel}: includes \"{header}\"; the URL library stands alone")
        for header in INCLUDE.findall(text):
            for prefixes, folders in ALLOWED.items():
                if header.startswith(prefixes) and not rel.startswith(folders):
                    found.append(f"{rel}: includes <{header}>, which only {', '.join(folders)} may")
            if folder := engine_internal(native, rel, header):
                found.append(f"{rel}: includes {folder}{header.rsplit('/', 1)[-1]}; "
                             f"outside {folder} only {ENGINES[folder]} may be")
    return found


def main():
    native = pathlib.Path(sys.argv[1])
    found = violations(native)
    for line in found:
        print(line)
    print(f"layering: {len(found)} violation(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
