#!/usr/bin/env bash
# Builds Murkhalls and a room service, starts the service on 127.0.0.1 and
# then the launcher, whose default room server is that service in this trial
# build. Installs only what building and running need; the tests and their
# tools are scripts/test.sh's. Closing the launcher stops the service.
#
# Run as root (or with sudo), it builds as root and runs the service and the
# launcher as the user who invoked sudo: room windows need an ordinary account.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${MURKHALLS_TRIAL_PORT:-8480}
# Janus gathers media candidates on one address: by default this machine's
# first global IPv4 address (libnice skips loopback interfaces).
ice=()
if [ -n "${MURKHALLS_TRIAL_ICE_ADDRESS:-}" ]; then
  ice=(--ice-address "$MURKHALLS_TRIAL_ICE_ADDRESS")
fi
server=http://127.0.0.1:$port
build=$root/build-trial

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMURKHALLS_TESTS=OFF \
  -DMURKHALLS_DEFAULT_SERVER="$server"
cmake --build "$build" --target murkhalls murkhalls-gate

# Who runs the program: never root when someone else asked through sudo.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    uid=$(id -u "$SUDO_USER")
    keep=DISPLAY,WAYLAND_DISPLAY,XAUTHORITY,DBUS_SESSION_BUS_ADDRESS,LANG
    runtime=/run/user/$uid
    as_user=(sudo -u "$SUDO_USER" --preserve-env="$keep")
    if [ -d "$runtime" ] && [ "$(stat -c %u "$runtime")" = "$uid" ]; then
      as_user+=(XDG_RUNTIME_DIR="$runtime")
    fi
  else
    echo "murkhalls: running as root: the launcher opens, but room windows need an ordinary" \
      "account (run this with sudo from one, or as that user)" >&2
  fi
fi

service_pid=
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
}
trap stop_service EXIT
trap 'exit 130' INT TERM

"${as_user[@]}" bash "$root/service/run-room-service.sh" --port "$port" \
  --gate "$build/service/gate/murkhalls-gate" "${ice[@]}" &
service_pid=$!
# Up when it serves its configuration; a service that ends has said why.
up=
for _ in $(seq 300); do
  if ! kill -0 "$service_pid" 2>/dev/null; then
    echo "murkhalls: the room service did not start (its messages are above)" >&2
    exit 1
  fi
  if python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=1)' \
    "$server/murkhalls/config.json" 2>/dev/null; then
    up=1
    break
  fi
  sleep 0.1
done
if [ -z "$up" ]; then
  echo "murkhalls: the room service did not answer on $server within 30 s" >&2
  exit 1
fi
echo "murkhalls: room service at $server: create a room, press \"Copy invite\" in its window," \
  "and paste the invite into the join card to open it a second time"
"${as_user[@]}" "$build/native/src/murkhalls"
