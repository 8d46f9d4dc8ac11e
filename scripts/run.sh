#!/usr/bin/env bash
# Builds Murkhalls and starts it. Installs only what building and running
# need; the tests and their tools are scripts/test.sh's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMURKHALLS_TESTS=OFF
cmake --build "$root/build" --target murkhalls
exec "$root/build/native/src/murkhalls"
