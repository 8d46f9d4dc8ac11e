#!/usr/bin/env bash
# A local trial of the room service on 127.0.0.1: Debian's Janus with the
# configuration in janus/, and the gate before it. Everything it writes lives
# in one private runtime folder, removed on exit; both servers end with it.
#   service/run-room-service.sh [--port 8480] [--gate PATH] [--page-dir DIR] [--ice-address A]
# Janus gathers ICE candidates on one address only; libnice skips interfaces
# flagged loopback, so by default that is this machine's first global IPv4
# address (browsers on this machine reach it too).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
port=8480
gate=$root/build/service/gate/murkhalls-gate
page_dir=$here/page
label=${MURKHALLS_FINGERPRINT_LABEL:-QUORVANE-MURKHALLS-KEY-FPRINT-1:}
ice_address=
while [ $# -gt 0 ]; do
  case $1 in
    --port) port=$2; shift 2 ;;
    --gate) gate=$2; shift 2 ;;
    --page-dir) page_dir=$2; shift 2 ;;
    --ice-address) ice_address=$2; shift 2 ;;
    *) echo "usage: $0 [--port N] [--gate PATH] [--page-dir DIR] [--ice-address A]" >&2; exit 2 ;;
  esac
done
[[ $port =~ ^[0-9]{2,5}$ ]] || { echo "run-room-service.sh: --port needs a number" >&2; exit 2; }
[ -x "$gate" ] || { echo "run-room-service.sh: build the gate first (cmake --build build)" >&2; exit 2; }
command -v janus >/dev/null || { echo "run-room-service.sh: Debian's janus is needed" >&2; exit 2; }
if [ -z "$ice_address" ]; then
  ice_address=$(ip -4 -o addr show scope global 2>/dev/null | awk '{ sub("/.*", "", $4); print $4; exit }')
fi
[ -n "$ice_address" ] || {
  echo "run-room-service.sh: no global IPv4 address for ICE; pass --ice-address" >&2; exit 2; }

runtime=$(mktemp -d "${XDG_RUNTIME_DIR:-/tmp}/murkhalls-room-service.XXXXXXXX")
chmod 0700 "$runtime"
janus_pid= gate_pid=
stop() {
  # A second signal (a process group's) must not cut the cleanup short.
  trap - EXIT
  trap '' INT TERM
  # The gate first, so it tells the pages it is going rather than that Janus went.
  for pid in $gate_pid $janus_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$runtime"
}
trap stop EXIT
trap 'exit 130' INT TERM

# The admin key: fresh for each run, readable by us only, never printed.
(umask 077 && head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=\n' >"$runtime/admin-key")
mkdir -m 0700 "$runtime/janus"
"$here/janus/write-config.sh" "$runtime/janus" "$ice_address" "$runtime/admin-key" \
  "unix:$runtime/janus.sock"
start_janus() {
  rm -f "$runtime/janus.sock"
  janus -F "$runtime/janus" -C "$runtime/janus/janus.jcfg" --disable-colors \
    >>"$runtime/janus.log" 2>&1 &
  janus_pid=$!
  for _ in $(seq 100); do
    [ -S "$runtime/janus.sock" ] && return 0
    kill -0 "$janus_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "run-room-service.sh: Janus did not start" >&2
  cat "$runtime/janus.log" >&2
  return 1
}
start_janus || exit 1

"$gate" --listen "127.0.0.1:$port" --page-dir "$page_dir" --janus "ws+unix:$runtime/janus.sock" \
  --admin-key-file "$runtime/admin-key" --fingerprint-label "$label" \
  --origin "http://127.0.0.1:$port" &
gate_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$gate_pid" 2>/dev/null || exit 1
  sleep 0.1
done
echo "room server: http://127.0.0.1:$port"
# Until the gate ends or the script is stopped; a Janus that dies is started
# again (the gate reconnects by itself), a few times at most.
for restarts in 1 2 3 4 5 6; do
  wait -n "$janus_pid" "$gate_pid" || true
  kill -0 "$gate_pid" 2>/dev/null || exit 1
  [ "$restarts" -lt 6 ] || { echo "run-room-service.sh: Janus keeps failing" >&2; exit 1; }
  echo "run-room-service.sh: Janus ended; starting it again" >&2
  start_janus || exit 1
done
