#!/usr/bin/env bash
# Builds the benchmarks in build-bench, runs them all under Xvfb and writes
# docs/performance.md. About 20 minutes on 15 cores; the counts below can be
# lowered through the environment (ROUNDS=2 bash bench/run.sh).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
ROUNDS=${ROUNDS:-5}            # start-up and launcher memory pairs
RT_ROUNDS=${RT_ROUNDS:-3}      # round-trip pairs, 10,000 calls each
ROOM_ROUNDS=${ROOM_ROUNDS:-3}  # room-memory pairs
TIME_ROUNDS=${TIME_ROUNDS:-3}  # room-window pairs, 10 windows each
CHROMIUM_ROUNDS=${CHROMIUM_ROUNDS:-7} # room browser against bare chromium --app, 3 windows each
CALLS=${CALLS:-10000}
CALL_ROUNDS=${CALL_ROUNDS:-2}  # calls of 2, 4 and 8 pages, encrypted and not, 20 s each

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target murkhalls murk_floor shell_bench startup_probe native_bench chromium_room_bench murkhalls-gate

OUT=$(mktemp -d /tmp/murk-bench-XXXXXX)
trap 'rm -rf "$OUT"' EXIT
mkdir -p "$OUT/home"
export HOME="$OUT/home" # no state of the user's leaks in or out
B="$BUILD/bench"
XVFB=(xvfb-run -a -s "-screen 0 1920x1200x24")
SHELL_ENV="env MESA_SHADER_CACHE_DISABLE=true GSETTINGS_BACKEND=memory GST_REGISTRY=/proc/murkhalls-keeps-no-gstreamer-registry"
# Chromium keeps its sandbox only as an ordinary user: as root, it runs as one
# of a user namespace.
AS_USER=""
if [ "$(id -u)" = 0 ]; then AS_USER="unshare --user --map-user=1000 --map-group=1000 --"; fi
CHROMIUM="$AS_USER /usr/bin/chromium --user-data-dir=@PROFILE@ --incognito --no-first-run --disable-background-networking --disable-component-update --disable-sync --app=@URL@"
started=$(date +%s)

echo "== start-up and launcher memory ($ROUNDS rounds)" >&2
"${XVFB[@]}" "$B/startup_probe" "$ROUNDS" 3000 \
  "ours=$BUILD/native/src/murkhalls" \
  "floor=$B/murk_floor" \
  "chromium=$CHROMIUM" \
  "ours, no compositing=env WEBKIT_DISABLE_COMPOSITING_MODE=1 $BUILD/native/src/murkhalls" \
  "floor, no compositing=env WEBKIT_DISABLE_COMPOSITING_MODE=1 $B/murk_floor" \
  "floor --hw-never=$B/murk_floor --hw-never" \
  "floor --doc-viewer=$B/murk_floor --doc-viewer" \
  "floor + shell env=$SHELL_ENV $B/murk_floor" \
  "floor + shell env + MESA cache on=env GSETTINGS_BACKEND=memory GST_REGISTRY=/proc/murkhalls-keeps-no-gstreamer-registry $B/murk_floor" \
  "floor --hw-never + shell env=$SHELL_ENV $B/murk_floor --hw-never" \
  > "$OUT/startup.jsonl"

echo "== command round trip ($RT_ROUNDS pairs of $CALLS calls)" >&2
for ((i = 0; i < RT_ROUNDS; i++)); do
  for impl in ours floor; do
    "${XVFB[@]}" "$B/shell_bench" "$impl" roundtrip "$CALLS" 2>/dev/null | sed "s/^{/{\"round\":$i,\"impl\":\"$impl\",/" >> "$OUT/roundtrip.jsonl" \
      || echo "round trip $impl, round $i: failed" >&2
  done
done

echo "== memory with room windows ($ROOM_ROUNDS rounds)" >&2
for ((i = 0; i < ROOM_ROUNDS; i++)); do
  for variant in "ours" "floor" "floor --context-per-room" "floor --doc-viewer" "floor --hw-never"; do
    read -r impl flags <<< "$variant"
    "${XVFB[@]}" "$B/shell_bench" "$impl" rooms ${flags:-} 2>/dev/null | sed "s/^{/{\"round\":$i,/" >> "$OUT/rooms.jsonl" \
      || echo "rooms $variant, round $i: failed" >&2
  done
  WEBKIT_DISABLE_COMPOSITING_MODE=1 "${XVFB[@]}" "$B/shell_bench" ours rooms 2>/dev/null \
    | sed "s/^{/{\"round\":$i,/; s/\"variant\":\"ours\"/\"variant\":\"ours, no compositing\"/" >> "$OUT/rooms.jsonl" \
    || echo "rooms ours without compositing, round $i: failed" >&2
done

echo "== room window timing ($TIME_ROUNDS rounds of 10)" >&2
for ((i = 0; i < TIME_ROUNDS; i++)); do
  for impl in ours floor; do
    "${XVFB[@]}" "$B/shell_bench" "$impl" roomtime 10 2>/dev/null | sed "s/^{/{\"round\":$i,/" >> "$OUT/roomtime.jsonl" \
      || echo "room window $impl, round $i: failed" >&2
  done
done

echo "== room browser against chromium --app ($CHROMIUM_ROUNDS rounds)" >&2
# Needs the real root: both browsers run as uid 1000 in a user namespace
# (sandbox on), and only root outside it can read their smaps.
"${XVFB[@]}" "$B/chromium_room_bench" "$CHROMIUM_ROUNDS" > "$OUT/chromium_room.jsonl" \
  || echo "room browser against chromium --app: failed" >&2

echo "== a call in the room page (2, 4 and 8 participants, $CALL_ROUNDS rounds)" >&2
# Headless pages through the gate and Janus in the tests' private network.
if [ -d "$ROOT/tests/roompage/node_modules/playwright-core" ] && command -v janus >/dev/null; then
  call_started=$(date +%s)
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  MURKHALLS_GATE="$BUILD/service/gate/murkhalls-gate" ROUNDS=$CALL_ROUNDS \
    python3 "$ROOT/tests/webrtc/private_network.py" node "$ROOT/bench/room_call_bench.mjs" > "$OUT/room_call.jsonl" \
    || echo "a call in the room page: failed" >&2
  cat > "$OUT/room_call_machine.json" <<JSON
{"nproc": "$(nproc)", "cpu": "$(lscpu | sed -n 's/^Model name: *//p' | head -1)", "load": "$load",
 "date": "$(date -u '+%Y-%m-%d %H:%M UTC')", "seconds": $(( $(date +%s) - call_started )),
 "chromium": "$(/usr/bin/chromium --version 2>/dev/null | head -1)", "janus": "Janus $(dpkg-query -W -f='${Version}' janus 2>/dev/null)"}
JSON
else
  echo "a call in the room page: skipped (npm ci in tests/roompage, and janus, first)" >&2
fi

echo "== native micro-benchmarks" >&2
"$B/native_bench" --benchmark_repetitions=5 --benchmark_min_time=0.2 \
  --benchmark_format=json > "$OUT/native.json" 2>/dev/null

echo "== sizes" >&2
cp "$BUILD/native/src/murkhalls" "$OUT/murkhalls.stripped"
strip "$OUT/murkhalls.stripped"
"$B/shell_bench" sizes > "$OUT/sizes.jsonl"
printf '{"bench":"binary","unstripped":%s,"stripped":%s}\n' \
  "$(stat -c %s "$BUILD/native/src/murkhalls")" "$(stat -c %s "$OUT/murkhalls.stripped")" >> "$OUT/sizes.jsonl"

cat > "$OUT/machine.json" <<JSON
{"nproc": "$(nproc)", "cpu": "$(lscpu | sed -n 's/^Model name: *//p' | head -1)",
 "memory": "$(free -h | awk '/^Mem:/ {print $2}')", "date": "$(date -u '+%Y-%m-%d %H:%M UTC')",
 "webkit": "$(pkg-config --modversion webkit2gtk-4.1)", "gtk": "$(pkg-config --modversion gtk+-3.0)",
 "chromium": "$(/usr/bin/chromium --version 2>/dev/null | head -1)", "compiler": "$(c++ --version | head -1)",
 "kernel": "$(uname -r)", "seconds": $(( $(date +%s) - started ))}
JSON
if [ -n "${BENCH_KEEP:-}" ]; then rm -rf "$BENCH_KEEP"; cp -r "$OUT" "$BENCH_KEEP"; fi # raw figures
mkdir -p "$ROOT/docs"
python3 "$ROOT/bench/report.py" "$OUT" > "$ROOT/docs/performance.md"
if [ -s "$OUT/room_call.jsonl" ]; then
  { echo; python3 "$ROOT/bench/room_call_report.py" "$OUT/room_call.jsonl" "$OUT/room_call_machine.json"; } >> "$ROOT/docs/performance.md"
fi
echo "wrote $ROOT/docs/performance.md in $(( $(date +%s) - started )) s" >&2
