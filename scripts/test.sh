#!/usr/bin/env bash
# Builds and runs every test: the full build under Xvfb (unit, shell, page,
# end-to-end, packaging), the unit tests again with ASan and UBSan, and
# bounded fuzzing runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh" --test

echo "== sanitizer build: unit tests with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DMURKHALLS_UNIT_TESTS_ONLY=ON -DMURKHALLS_SANITIZE=ON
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
