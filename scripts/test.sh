#!/usr/bin/env bash
# Builds and runs every test: the full build under Xvfb (unit, shell, page,
# end-to-end, packaging), the unit tests again with ASan and UBSan, and
# bounded fuzzing runs; then the Windows cross build, whose tests run under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh" --test

echo "== sanitizer build: unit tests with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DMURKHALLS_LINUX_ENGINES=OFF -DMURKHALLS_SANITIZE=ON
cmake --build "$root/build-asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"

echo "== fuzzing: bounded libFuzzer runs"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURKHALLS_FUZZERS=ON
cmake --build "$root/build-fuzz" -j "$jobs"
ctest --test-dir "$root/build-fuzz" --output-on-failure -L fuzz -j "$jobs"

echo "== full build under Xvfb"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURKHALLS_TESTS=ON
cmake --build "$root/build" -j "$jobs"
# One X server for all; tests that drive the keyboard and mouse are RUN_SERIAL.
xvfb-run -a -s "-screen 0 1920x1200x24" \
  ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

echo "== Windows build: mingw-w64 cross build, every platform-neutral test and the program under Wine"
windows_started=$(date +%s)
windows_deps=$("$root/scripts/windows-deps.sh" | tail -1)
cmake -S "$root" -B "$root/build-windows" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64.cmake" \
  -DMURKHALLS_WINDOWS_DEPS="$windows_deps" -DMURKHALLS_LINUX_ENGINES=OFF
cmake --build "$root/build-windows" -j "$jobs"
# The build ran Wine without a display; the tests start the prefix's server afresh under Xvfb.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
stop_wine() { WINEPREFIX="$root/build-windows/wineprefix" "$wineserver" -k 2>/dev/null || true; }
stop_wine
trap stop_wine EXIT
# Wine itself now and then fails to start a program (seen once in six full runs: a unit test
# ended in 0.03 s with no output at all); a failing test is run once more, and a real failure
# fails twice.
xvfb-run -a -s "-screen 0 1920x1200x24" \
  ctest --test-dir "$root/build-windows" --output-on-failure -j "$jobs" --repeat until-pass:2
echo "== Windows stage: $(($(date +%s) - windows_started)) s"
