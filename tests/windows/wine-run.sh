#!/usr/bin/env bash
# Runs one Windows program under Debian's wine64: CMAKE_CROSSCOMPILING_EMULATOR of the mingw-w64
# build (cmake/toolchains/mingw-w64.cmake), so add_test, gtest_discover_tests and the build's own
# generators run the .exe files here, and their exit statuses come back as they are.
#
# The prefix lives in the build folder (or $MURKHALLS_WINEPREFIX) and is booted once, under a
# lock: Windows 10 reported, Wine's crash dialog off so a call Wine does not implement fails
# fast, no Mono or Gecko installers. Wine's server is started persistent and detached, with its
# standard streams on /dev/null, so the services it runs never hold a test's output open and
# ctest does not wait on them. Stop it with: WINEPREFIX=<prefix> wineserver -k
# (scripts/test.sh does, after the Windows tests).
#
# Windows' icu.dll is the stand-in from the Windows dependencies (scripts/windows-deps.sh),
# found through WINEPATH.
set -euo pipefail
program=$1
shift

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# The build folder: the nearest folder above the program that has a CMakeCache.txt.
build=$(cd "$(dirname "$program")" && pwd)
while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null | head -1; }

export WINEPREFIX=${MURKHALLS_WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
deps=${MURKHALLS_WINDOWS_DEPS:-$(cache_value MURKHALLS_WINDOWS_DEPS)}
if [ -n "$deps" ]; then
  bin="Z:${deps//\//\\}\\bin"
  export WINEPATH="$bin${WINEPATH:+;$WINEPATH}"
fi

mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX.lock"
flock 9
# `wineserver -p` exits 0 when it starts the prefix's server and 2 when one already runs. A
# server started here gets Wine's services from a detached wineboot, so no test's program starts
# them with its own standard streams (which ctest would then wait on).
if setsid "$wineserver" -p </dev/null >/dev/null 2>&1 9>&-; then
  if [ -f "$WINEPREFIX/.murkhalls-booted" ]; then
    setsid "$wine" wineboot.exe </dev/null >/dev/null 2>&1 9>&- || true
  fi
fi
if [ ! -f "$WINEPREFIX/.murkhalls-booted" ]; then
  setsid "$wine" wineboot.exe --init </dev/null >/dev/null 2>&1 9>&-
  reg() { "$wine" reg.exe add "$@" /f </dev/null >/dev/null 2>&1 9>&-; }
  reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
  reg 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10
  touch "$WINEPREFIX/.murkhalls-booted"
fi
exec 9>&-
exec "$wine" "$program" "$@"
