#!/usr/bin/env python3
"""Turns the raw figures of bench/run.sh (a directory of JSON lines) into docs/performance.md."""
import json
import statistics
import sys
from pathlib import Path

raw = Path(sys.argv[1])


def lines(name):
    path = raw / name
    if not path.exists():
        return []
    return [json.loads(l) for l in path.read_text().splitlines() if l.startswith("{")]


def med(values):
    return statistics.median(values) if values else float("nan")


def spread(values, fmt="{:.0f}"):
    if not values:
        return "n/a"
    return f"{fmt.format(med(values))} ({fmt.format(min(values))}–{fmt.format(max(values))})"


def ratio(a, b):
    return a / b if b else float("nan")


def mib(kib):
    return kib / 1024


machine = json.loads((raw / "machine.json").read_text())
startup = [r for r in lines("startup.jsonl") if r["round"] >= 0]
roundtrip = lines("roundtrip.jsonl")
rooms = lines("rooms.jsonl")
roomtime = lines("roomtime.jsonl")
chromium_room = [r for r in lines("chromium_room.jsonl") if r["round"] >= 0]
browser_conditions = next((r for r in lines("chromium_room.jsonl") if r["variant"] == "conditions"), None)
sizes = {r["bench"]: r for r in lines("sizes.jsonl")}
native = json.loads((raw / "native.json").read_text()) if (raw / "native.json").exists() else {}

out = []
w = out.append

# ---------- start-up and launcher memory
variants = []
for r in startup:
    if r["variant"] not in variants:
        variants.append(r["variant"])
by_variant = {v: [r for r in startup if r["variant"] == v] for v in variants}
rounds = sorted({r["round"] for r in startup})


def per_round(v, key):
    return {r["round"]: r[key] for r in by_variant.get(v, []) if r[key] > 0}


def paired_ratios(v, base, key):
    a, b = per_round(v, key), per_round(base, key)
    return [a[i] / b[i] for i in a if i in b and b[i] > 0]


def paint(v):
    return [x for x in per_round(v, "paint_ms").values()]


def pss(v):
    return [mib(x) for x in per_round(v, "pss_kib").values()]


# ---------- round trip
def rt(impl, variant, key):
    return [r["r"][key] for r in roundtrip if r["impl"] == impl and r["variant"] == variant and key in r["r"]]


# Blocks of each variant in turn within one process, against an echo on the
# same view: per process, a variant's total time over the echo's.
interleaved = [r for r in roundtrip if r["variant"] == "interleaved"]


def iv_ratios(variant):
    return [sum(r["block_mean_us"][variant]) / sum(r["block_mean_us"]["echo"]) for r in interleaved]


def iv_means(variant):
    return [statistics.mean(r["block_mean_us"][variant]) for r in interleaved]


def rt_ratios(variant, key):
    ours = {r["round"]: r["r"][key] for r in roundtrip if r["variant"] == variant}
    echo = {r["round"]: r["r"][key] for r in roundtrip if r["variant"] == "echo"}
    return [ours[i] / echo[i] for i in ours if i in echo and echo[i] > 0]


# ---------- rooms
room_variants = []
for r in rooms:
    if r["variant"] not in room_variants:
        room_variants.append(r["variant"])


def room_pss(v, key):
    return [mib(r[key]) for r in rooms if r["variant"] == v]


def room_ratio(v, base, key):
    a = {r["round"]: r[key] for r in rooms if r["variant"] == v}
    b = {r["round"]: r[key] for r in rooms if r["variant"] == base}
    return [a[i] / b[i] for i in a if i in b and b[i]]


# ---------- native
native_median = {}
for b in native.get("benchmarks", []):
    if b.get("aggregate_name") == "median":
        native_median[b["run_name"]] = b["real_time"] if b.get("time_unit") == "ns" else b["real_time"] * 1000
native_all = {}
for b in native.get("benchmarks", []):
    if b.get("run_type") == "iteration":
        native_all.setdefault(b["run_name"], []).append(b["real_time"])


def fmt_ratio(values):
    if not values:
        return "n/a"
    return f"{med(values):.2f}× ({min(values):.2f}–{max(values):.2f})"


def verdict(ok):
    return "met" if ok else "**missed**"


ours_paint, floor_paint, chrome_paint = med(paint("ours")), med(paint("floor")), med(paint("chromium"))
ours_pss, floor_pss, chrome_pss = med(pss("ours")), med(pss("floor")), med(pss("chromium"))
start_ratio = med(paired_ratios("ours", "floor", "paint_ms"))
mem_ratio = med(paired_ratios("ours", "floor", "pss_kib"))
rt_create = med(rt_ratios("create", "mean_us"))
rt_fail = med(rt_ratios("failing", "mean_us"))
iv_create = med(iv_ratios("create")) if interleaved else float("nan")
iv_fail = med(iv_ratios("failing")) if interleaved else float("nan")
create_us = max(native_median.get("BM_CreateRoomTypedName", float("nan")),
                native_median.get("BM_CreateRoomEmptyName", float("nan"))) / 1000
stripped = sizes.get("binary", {}).get("stripped", 0)

env_p_text = f"{med(paint('floor + shell env')):.0f}"
env_mesa_text = f"{med(paint('floor + shell env + MESA cache on')):.0f}"
hw_env_text = f"{med(paint('floor --hw-never + shell env')):.0f}"

# The page's sections, numbered in this order.
SECTIONS = {
    "goals": "Goals",
    "startup": "Start-up and launcher memory (whole programs)",
    "rooms": "Memory with room windows",
    "round_trip": "Command round trip from the page",
    "room_window": "Room window",
    "room_browser": "Room window against Chromium's own app window",
    "native": "Native micro-benchmarks (Google Benchmark)",
    "sizes": "Sizes",
    "levers": "Levers",
}


def number(key):
    return list(SECTIONS).index(key) + 1


def heading(key):
    w(f"## {number(key)}. {SECTIONS[key]}")


# ---------- room browser against bare chromium --app
def browser_values(v, key, scale=1.0):
    return [r[key] * scale for r in chromium_room if r["variant"] == v and r["fcp_ms"] > 0]


def browser_ratios(key, base="bare"):
    ours = {r["round"]: r[key] for r in chromium_room if r["variant"] == "ours" and r["fcp_ms"] > 0}
    bare = {r["round"]: r[key] for r in chromium_room if r["variant"] == base and r["fcp_ms"] > 0}
    return [ours[i] / bare[i] for i in ours if i in bare and bare[i] > 0]


room_browser_pss = med(browser_values("ours", "pss_kib", 1 / 1024))
bare_browser_pss = med(browser_values("bare", "pss_kib", 1 / 1024))
room_browser_fcp_ratio = med(browser_ratios("fcp_ms"))
room_browser_pss_ratio = med(browser_ratios("pss_kib"))

ours_per_room = med([(r["pss5_kib"] - r["pss1_kib"]) / 4 / 1024 for r in rooms if r["variant"] == "ours"])

w("# Performance")
w("")
w("In short, on the machine described below (no GPU):")
w("")
w(f"- **Start-up**: the launcher shows its page {ours_paint:.0f} ms after it is started "
  f"(Chromium's app window on the same page: {chrome_paint:.0f} ms).")
w(f"- **Launcher memory**: {ours_pss:.0f} MiB for the launcher and the web processes behind it "
  f"(Chromium: {chrome_pss:.0f} MiB).")
w(f"- **Memory per room**: each room window open adds about {ours_per_room:.0f} MiB "
  f"(section {number('rooms')}).")
if chromium_room:
    w(f"- **Memory per room window in Chromium**: each room is a private Chromium of about "
      f"{room_browser_pss:.0f} MiB, all its processes together (a bare `chromium --app` window on the same page: "
      f"{bare_browser_pss:.0f} MiB; section {number('room_browser')}).")
w("")
w("Murkhalls measured against the floor — the least GTK + WebKitGTK program that shows the same embedded "
  "launcher page through a custom scheme and echoes a script message (`bench/floor/`) — and against what a "
  "user would pick instead: Debian's Chromium with a fresh profile in an incognito app window on the same page.")
w("")
w("Reproduce (builds in `build-bench`, runs everything under Xvfb, rewrites this file):")
w("")
w("```sh")
w("bash bench/run.sh")
w("```")
w("")
w(f"Machine: {machine['nproc']} cores, {machine['cpu']}, {machine['memory']} memory, Linux {machine['kernel']}; "
  f"WebKitGTK {machine['webkit']}, GTK {machine['gtk']}, {machine['chromium']}; {machine['compiler']}. "
  f"Xvfb 1920×1200×24, no GPU (Mesa llvmpipe). Run {machine['date']}, {machine['seconds']} s in all.")
w("")
w("Each figure is a median with the min–max in brackets. Ours and the floor run as pairs in the same run, "
  "ours first, alternating; a ratio is ours over the floor, the median of the per-round ratios with their range.")
w("")

heading("goals")
w("")
w("| Goal | Figure | |")
w("|---|---|---|")
w(f"| start-up within 1.05× the floor | {start_ratio:.2f}× ({ours_paint:.0f} ms against {floor_paint:.0f} ms) | {verdict(start_ratio <= 1.05)} |")
w(f"| launcher memory within 1.05× the floor | {mem_ratio:.2f}× ({ours_pss:.0f} MiB against {floor_pss:.0f} MiB) | {verdict(mem_ratio <= 1.05)} |")
w(f"| round trip within 1.10× the bare echo | create {rt_create:.2f}×, failing call {rt_fail:.2f}× the floor's echo (mean per call); "
  f"{iv_create:.2f}× and {iv_fail:.2f}× an echo on the same view, interleaved | "
  f"{verdict(max(rt_create, rt_fail, iv_create, iv_fail) <= 1.10)} |")
w(f"| create handler under 20 µs | {create_us:.1f} µs (slower of typed and empty name) | {verdict(create_us < 20)} |")
w(f"| binary under 1 MB stripped | {stripped / 1e6:.2f} MB ({stripped} bytes) | {verdict(0 < stripped < 1_000_000)} |")
w(f"| less memory than Chromium | {ours_pss:.0f} MiB against {chrome_pss:.0f} MiB | {verdict(ours_pss < chrome_pss)} |")
w(f"| faster start than Chromium | {ours_paint:.0f} ms against {chrome_paint:.0f} ms | {verdict(ours_paint < chrome_paint)} |")
if chromium_room:
    w(f"| room window's first paint within 1.05× a bare `chromium --app` window | {room_browser_fcp_ratio:.2f}× "
      f"({med(browser_values('ours', 'fcp_ms')):.0f} ms against {med(browser_values('bare', 'fcp_ms')):.0f} ms) "
      f"| {verdict(room_browser_fcp_ratio <= 1.05)} |")
    w(f"| room window's memory within 1.05× a bare `chromium --app` window | {room_browser_pss_ratio:.2f}× "
      f"({room_browser_pss:.0f} MiB against {bare_browser_pss:.0f} MiB) | {verdict(room_browser_pss_ratio <= 1.05)} |")
w("")

env_ratio = med(paired_ratios("ours", "floor + shell env", "paint_ms"))
env_mem_ratio = med(paired_ratios("ours", "floor + shell env", "pss_kib"))
obj_echo = med(rt("floor", "echo-object", "mean_us"))
str_echo = med(rt("floor", "echo", "mean_us"))
ours_create = med(rt("ours", "create", "mean_us"))


def process_mib(v, prefix):
    values = []
    for r in by_variant.get(v, []):
        kib = sum(int(part.rsplit(":", 1)[1]) for part in r["breakdown"].split(",")
                  if part and part.startswith(prefix))
        values.append(mib(kib))
    return med(values)


w("Readings, from the tables below:")
w("")
hw_paint_ratio = med(paired_ratios("ours", "floor --hw-never", "paint_ms"))
hw_mem_ratio = med(paired_ratios("ours", "floor --hw-never", "pss_kib"))
w(f"- Start-up: ours paints after {med(paint('ours')):.0f} ms, the bare floor after {floor_paint:.0f} ms. The "
  "shell draws the launcher's static page without hardware acceleration; against the floor set the same way "
  f"(`--hw-never`) ours is {hw_paint_ratio:.2f}× on start-up and {hw_mem_ratio:.2f}× on memory. The setting also "
  "takes the cost of `MESA_SHADER_CACHE_DISABLE` (which keeps Mesa's shader cache off disk) out of start-up: the "
  f"floor given the shell's three variables paints after {env_p_text} ms, with only `GSETTINGS_BACKEND` and "
  f"`GST_REGISTRY` after {env_mesa_text} ms, and with hardware acceleration NEVER as well after {hw_env_text} ms.")
w(f"- Launcher memory: ours is {mem_ratio:.2f}× the bare floor and {env_mem_ratio:.2f}× the floor with the shell's "
  "variables. Medians per process, ours against the floor: UI "
  f"{process_mib('ours', 'murkhalls'):.0f} / {process_mib('floor', 'murk_floor'):.0f} MiB, web process "
  f"{process_mib('ours', 'WebKitWebProces'):.0f} / {process_mib('floor', 'WebKitWebProces'):.0f} MiB, network process "
  f"{process_mib('ours', 'WebKitNetworkPr'):.0f} / {process_mib('floor', 'WebKitNetworkPr'):.0f} MiB.")
if rt("floor", "echo-object", "mean_us"):
    w(f"- Round trip: the floor's echo of one string takes {str_echo:.0f} µs per call, the same echo of an object "
      f"message shaped {{key, cmd, kind, payload}} {obj_echo:.0f} µs: WebKit serialises an object message and "
      "rebuilds it as a JSC value in the UI process. The bridge therefore posts one string per call; a whole "
      f"create_encrypted_room call from the page takes {ours_create:.0f} µs, of which the handler is about "
      f"{create_us:.0f} µs (section {number('native')}). Posted straight to the handler, past the page-side bridge, it takes "
      f"{med(rt('ours', 'create-unbridged', 'mean_us')):.0f} µs, so what stays above the echo is mostly the "
      "native path and the reply rather than the page-side script. Rounds of the same variant differ by far more than the goal's 10 % on this machine (see the "
      "min–max column), so that ratio is only good to that.")
if interleaved:
    echo_us, create_iv, bare_iv = med(iv_means("echo")), med(iv_means("create")), med(iv_means("create-unbridged"))
    w(f"- Round trip, interleaved against an echo on the same view (section {number('round_trip')}): the echo takes "
      f"{echo_us:.0f} µs, a create call {create_iv:.0f} µs ({iv_create:.2f}×), posted past the page-side bridge "
      f"{bare_iv:.0f} µs ({med(iv_ratios('create-unbridged')):.2f}×): of the {create_iv - echo_us:.0f} µs above the "
      f"echo, about {bare_iv - echo_us:.0f} µs are the native path and the larger messages, {create_iv - bare_iv:.0f} µs "
      "the page-side script. The spread between processes is a few hundredths here.")
if paint("ours, no compositing"):
    nc_p, nc_m = med(paint("ours, no compositing")), med(pss("ours, no compositing"))
    w(f"- Same footing: with `WEBKIT_DISABLE_COMPOSITING_MODE=1` given to both (no GL compositing in any view), ours "
      f"paints after {nc_p:.0f} ms and takes {nc_m:.0f} MiB, "
      f"{med(paired_ratios('ours, no compositing', 'floor, no compositing', 'paint_ms')):.2f}× and "
      f"{med(paired_ratios('ours, no compositing', 'floor, no compositing', 'pss_kib')):.2f}× the floor so run, "
      f"against Chromium's {chrome_paint:.0f} ms and {chrome_pss:.0f} MiB. The variable turns compositing off in "
      "room windows too, where video may want it; the launcher-only equivalent is the hardware-acceleration "
      "policy of its view (levers below).")
if floor_paint > chrome_paint:
    w(f"- Chromium: the floor itself paints after {floor_paint:.0f} ms against Chromium's {chrome_paint:.0f} ms, so "
      "on this GPU-less machine WebKitGTK's own start-up is behind Chromium's; the floor with hardware acceleration "
      f"NEVER takes {med(paint('floor --hw-never')):.0f} ms.")
w("")

heading("startup")
w("")
w("`bench/startup_probe.cpp` starts each program as a new process group and reads the screen with "
  "XShmGetImage about every millisecond. **Painted** means: at least 300 sampled pixels (every second row and "
  "column, so about 1,200 real ones) within ±8 per channel of the page's `--crimson` #c8102e, the solid colour of "
  "its two buttons — the window's background colour does not count, only page content. The time runs from just "
  "before `fork` to that frame. The probe then waits 3 s and sums `Pss` from `/proc/<pid>/smaps_rollup` over the "
  "process and all its descendants (UI, WebKitWebProcess, WebKitNetworkProcess; Chromium's browser, zygotes, "
  "renderer, GPU and utility processes). Chromium loads the same decompressed page from a loopback server in the "
  "probe. One unreported warm-up run of every variant comes first.")
w(f"Rounds: {len(rounds)}.")
w("")
w("| Program | Painted after, ms | × floor | PSS, MiB | × floor | processes |")
w("|---|---|---|---|---|---|")
for v in variants:
    procs = [r["processes"] for r in by_variant[v]]
    w(f"| {v} | {spread(paint(v))} | {fmt_ratio(paired_ratios(v, 'floor', 'paint_ms')) if v != 'floor' else '1'} "
      f"| {spread(pss(v))} | {fmt_ratio(paired_ratios(v, 'floor', 'pss_kib')) if v != 'floor' else '1'} | {med(procs):.0f} |")
w("")
w("Variants: `--hw-never` sets `webkit_settings_set_hardware_acceleration_policy(NEVER)` on the launcher view; "
  "`--doc-viewer` sets `webkit_web_context_set_cache_model(DOCUMENT_VIEWER)`; *shell env* is the three variables "
  "the shell sets before GTK starts where the runtime folder is not in RAM (`MESA_SHADER_CACHE_DISABLE=true`, `GSETTINGS_BACKEND=memory`, "
  "`GST_REGISTRY=/proc/…`), given to the floor from outside.")
w("")
w("Per-process PSS (KiB) in the last round:")
w("")
for v in ("ours", "floor", "chromium", "floor --hw-never"):
    if by_variant.get(v):
        w(f"- {v}: `{by_variant[v][-1]['breakdown']}`")
w("")

heading("rooms")
w("")
w("`bench/shell_bench.cpp … rooms`, in-process: ours is `GtkShell` with the real configuration and router; the "
  "launcher page calls `open_room_window` on a small page served from 127.0.0.1 by the bench. The floor opens the "
  "same web view (same media settings, 1360×860) on a page message. PSS of the whole tree after 1.5 s settling, "
  f"with the launcher alone, then 1, then 5 room windows. Rounds: {len({r['round'] for r in rooms})}.")
w("")
w("| Variant | launcher, MiB | + 1 room, MiB | + 5 rooms, MiB | × floor (0 / 1 / 5) | per extra room, MiB |")
w("|---|---|---|---|---|---|")
for v in room_variants:
    per_room = [(r["pss5_kib"] - r["pss1_kib"]) / 4 / 1024 for r in rooms if r["variant"] == v]
    ratios = " / ".join(f"{med(room_ratio(v, 'floor', k)):.2f}" for k in ("pss0_kib", "pss1_kib", "pss5_kib"))
    w(f"| {v} | {spread(room_pss(v, 'pss0_kib'))} | {spread(room_pss(v, 'pss1_kib'))} | "
      f"{spread(room_pss(v, 'pss5_kib'))} | {ratios} | {spread(per_room, '{:.0f}')} |")
w("")
w("Compare within this table only: the bench process also holds the loopback server and harness, and whole-tree "
  "PSS now and then shows a step of about 75 MiB in the web process (visible in the min–max of section "
  f"{number('startup')} too), so these launcher figures sit above section {number('startup')}'s.")
w("")
procs = {v: med([r["processes5"] for r in rooms if r["variant"] == v]) for v in room_variants}
w("Processes with 5 rooms: " + ", ".join(f"{v} {n:.0f}" for v, n in procs.items()) + ".")
w("")

heading("round_trip")
w("")
w("`shell_bench … roundtrip`: sequential awaited calls from the launcher page, timed in page script with "
  "`performance.now()`, on the real GLib main loop. Ours calls `window.__MURKHALLS__.core.invoke` through the "
  "bridge, router and handler: `create_encrypted_room` with an empty name, and a failing call (no `customSlug`, "
  "rejected). The floor awaits `window.webkit.messageHandlers.echo.postMessage('ping')` answered by "
  f"`script-message-with-reply-received`. {roundtrip[0]['calls'] if roundtrip else 0} calls of each per process, "
  f"{len({r['round'] for r in roundtrip})} pairs of processes.")
step = med([r["r"].get("clock_step_us", 0) for r in roundtrip if "r" in r])
w("")
w(f"This WebKit rounds `performance.now()` to {step:.0f} µs steps, so single-call percentiles come in whole "
  "milliseconds. The **mean** (total time over the number of calls) is exact, and is what the ratio uses; "
  "p50/p99 of runs of ten consecutive calls (mean per call in each run, 0.1 ms steps) stand in for the "
  "single-call distribution.")
w("")
w("| Call | mean, µs | × echo | p50 / p99 single call, µs | p50 / p99 per call in runs of 10, µs | max, µs |")
w("|---|---|---|---|---|---|")
for impl, variant in (("ours", "create"), ("ours", "failing"), ("ours", "create-unbridged"),
                      ("floor", "echo"), ("floor", "echo-object")):
    if not rt(impl, variant, "mean_us"):
        continue
    ratio_text = fmt_ratio(rt_ratios(variant, "mean_us")) if variant != "echo" else "1"
    w(f"| {impl}: {variant} | {spread(rt(impl, variant, 'mean_us'))} | {ratio_text} | "
      f"{med(rt(impl, variant, 'p50_us')):.0f} / {med(rt(impl, variant, 'p99_us')):.0f} | "
      f"{med(rt(impl, variant, 'run10_p50_us')):.0f} / {med(rt(impl, variant, 'run10_p99_us')):.0f} | "
      f"{med(rt(impl, variant, 'max_us')):.0f} |")
w("")
w("*create-unbridged* posts the bridge's one-string message straight to the shell's handler with the call key, "
  "skipping the page-side bridge script; *echo-object* sends the floor an object of four strings instead of one "
  "string, the shape the bridge used before. Both run after the first variants in the same process.")
w("")
if interleaved:
    block, rounds = interleaved[0]["block"], interleaved[0]["rounds"]
    w("Between processes, and between rounds of one process, this machine's figures differ by more than the goal's "
      "10 %. So each of our processes also registers a bare echo handler (`bench_echo`, the floor's: it replies with "
      "the message) on the launcher's own view, and times the variants in turns: a block of "
      f"{block} calls of each, the order rotated every round, {rounds} rounds. A slow spell then falls on every "
      "variant alike; the ratio is a variant's total time over the echo's in the same process, "
      f"the median over {len(interleaved)} processes.")
    w("")
    w("| Call | mean per call, µs | × echo on the same view |")
    w("|---|---|---|")
    for variant in ("create", "failing", "create-unbridged", "echo"):
        ratio_text = fmt_ratio(iv_ratios(variant)) if variant != "echo" else "1"
        w(f"| {variant} | {spread(iv_means(variant))} | {ratio_text} |")
    w("")

heading("room_window")
w("")
w("`shell_bench … roomtime`: the launcher page calls `open_room_window` (ours) or posts `open:<url>` (the floor, "
  "which creates the room web view in the handler and replies). *Reply* is timed in the page (1 ms steps); "
  "*loaded* is from the native call that starts the page script to the new view reporting its loopback page "
  "loaded, checked every millisecond on the main loop. The window is closed between calls. "
  f"{len(roomtime)} windows per side in all.")
w("")
w("| | reply, ms | page loaded, ms |")
w("|---|---|---|")
reply = {v: [r["reply_ms"] for r in roomtime if r["variant"] == v and r["reply_ms"] is not None] for v in ("ours", "floor")}
loaded = {v: [r["loaded_ms"] for r in roomtime if r["variant"] == v and r["ok"]] for v in ("ours", "floor")}
for v in ("ours", "floor"):
    w(f"| {v} | {spread(reply[v])} | {spread(loaded[v])} |")
w(f"| ours × floor | {ratio(med(reply['ours']), med(reply['floor'])):.2f}× | "
  f"{ratio(med(loaded['ours']), med(loaded['floor'])):.2f}× |")
w("")

heading("room_browser")
w("")
w("`bench/chromium_room_bench.cpp`, run as root under Xvfb; both browsers run as uid 1000 in a user namespace "
  "(`unshare --user --map-user=1000 --map-group=1000`), Chromium's sandbox on. **Ours**: a small program in that "
  "namespace opens one room with `RoomBrowsers::open` (bounce page, then the room page; all of the room "
  "browser's flags and its seeded profile). **Bare**: `/usr/lib/chromium/chromium --app=URL` with a fresh "
  "`--user-data-dir` and those of the room browser's switches that cut background traffic or set the window: "
  "`--window-size=1360,860 --no-first-run --no-default-browser-check --disable-background-networking "
  "--disable-component-update --disable-sync --disable-domain-reliability --disable-client-side-phishing-detection "
  "--safebrowsing-disable-auto-update --no-pings --metrics-recording-only --disable-breakpad --password-store=basic`; "
  "not the room's `--disable-features` list (it also drops the spare renderer), `--ozone-platform`, `--class`, "
  "the extension switches or the seeded profile. The page comes from a loopback server in the bench, the same for "
  "both, and posts back `performance.timeOrigin` + the `first-contentful-paint` entry's `startTime` "
  "(PerformanceObserver). **First paint** runs from `open()` (ours) or just before `fork` of `unshare` (bare) to "
  "that paint of the room page, so ours includes the bounce page. After 3 s more, **PSS** is summed from "
  "`/proc/PID/smaps_rollup` over the browser and all its descendants (zygotes, renderers, GPU and utility "
  "processes; read as the real root outside the namespace). One unreported warm-up pair first, then "
  f"{len({r['round'] for r in chromium_room})} pairs, ours first. *Bare, no spare renderer* is the bare window "
  "with `--disable-features=SpareRendererForSitePerProcess` as well, one of the room browser's switches, run "
  "after the other two in each round.")
if browser_conditions:
    load = browser_conditions["load"]
    w("")
    w(f"Run {browser_conditions['date']} on a shared machine, busy with other work: load average "
      f"{load[0]:.1f} / {load[1]:.1f} / {load[2]:.1f} (1 / 5 / 15 min) on {browser_conditions['cores']} cores "
      "as the step began; single rounds spread widely (the min–max), so a ratio near the goal is within the noise.")
w("")
w("| | first paint, ms | PSS, MiB | processes |")
w("|---|---|---|---|")
for v, label in (("ours", "room window"), ("bare", "bare `chromium --app`"),
                 ("bare, no spare renderer", "bare, no spare renderer")):
    browser_procs = [r["processes"] for r in chromium_room if r["variant"] == v]
    w(f"| {label} | {spread(browser_values(v, 'fcp_ms'))} | {spread(browser_values(v, 'pss_kib', 1 / 1024))} "
      f"| {med(browser_procs):.0f} |")
w(f"| ours × bare | {fmt_ratio(browser_ratios('fcp_ms'))} | {fmt_ratio(browser_ratios('pss_kib'))} | |")
no_spare = "bare, no spare renderer"
if browser_values(no_spare, "fcp_ms"):
    w(f"| ours × bare, no spare renderer | {fmt_ratio(browser_ratios('fcp_ms', no_spare))} | "
      f"{fmt_ratio(browser_ratios('pss_kib', no_spare))} | |")
w("")
w("Per-process PSS (KiB) in the last round:")
w("")
for v in ("ours", "bare", "bare, no spare renderer"):
    last = [r for r in chromium_room if r["variant"] == v]
    if last:
        w(f"- {v}: `{last[-1]['breakdown']}`")
w("")

heading("native")
w("")
w("`native_bench`, 5 repetitions; median wall time per call with the range of the repetitions.")
w("")
w("| Benchmark | time |")
w("|---|---|")
labels = {
    "BM_CreateRoomTypedName": "create_encrypted_room, SystemRandom, typed name",
    "BM_CreateRoomEmptyName": "create_encrypted_room, SystemRandom, empty name (random slug)",
    "BM_ParseInviteUrl": "murk::url::parse of an invite address",
    "BM_RoomToJson": "room_to_json",
}
for name, label in labels.items():
    values = [v / 1000 for v in native_all.get(name, [])]
    w(f"| {label} | {spread(values, '{:.2f}')} µs |")
w("")

heading("sizes")
w("")
page = sizes.get("sizes", {})
binary = sizes.get("binary", {})
w(f"- `murkhalls` stripped: {binary.get('stripped', 0):,} bytes ({binary.get('unstripped', 0):,} before `strip`, Release build).")
w(f"- Launcher page: {page.get('page_compressed', 0):,} bytes Brotli-compressed in the binary, "
  f"{page.get('page_plain', 0):,} bytes decompressed "
  f"({ratio(page.get('page_compressed', 0), page.get('page_plain', 1)) * 100:.0f}%).")
w("")

# ---------- levers and readings
heading("levers")
w("")


def delta(v, base, values):
    return values(v), values(base)


hw_p, fl_p = med(paint("floor --hw-never")), floor_paint
hw_m, fl_m = med(pss("floor --hw-never")), floor_pss
dv_p, dv_m = med(paint("floor --doc-viewer")), med(pss("floor --doc-viewer"))
env_p = med(paint("floor + shell env"))
env_mesa_on = med(paint("floor + shell env + MESA cache on"))
hw_env_p = med(paint("floor --hw-never + shell env"))
w(f"- **Hardware acceleration NEVER on the launcher view**: start-up {fl_p:.0f} → {hw_p:.0f} ms "
  f"({fmt_ratio(paired_ratios('floor --hw-never', 'floor', 'paint_ms'))}), launcher memory {fl_m:.0f} → {hw_m:.0f} MiB "
  f"({fmt_ratio(paired_ratios('floor --hw-never', 'floor', 'pss_kib'))}). With the shell's environment: "
  f"{env_p:.0f} ms without it, {hw_env_p:.0f} ms with it.")
w(f"- **Cache model DOCUMENT_VIEWER**: start-up {dv_p:.0f} ms, launcher memory {dv_m:.0f} MiB against "
  f"{fl_p:.0f} ms / {fl_m:.0f} MiB; with 5 rooms "
  f"{med(room_pss('floor --doc-viewer', 'pss5_kib')):.0f} against {med(room_pss('floor', 'pss5_kib')):.0f} MiB.")
shared5, own5 = med(room_pss("floor", "pss5_kib")), med(room_pss("floor --context-per-room", "pss5_kib"))
w(f"- **One shared ephemeral context against one per room window**: with 5 rooms {shared5:.0f} MiB shared, "
  f"{own5:.0f} MiB with a context each ({own5 - shared5:+.0f} MiB; "
  f"{procs.get('floor', 0):.0f} against {procs.get('floor --context-per-room', 0):.0f} processes — each context "
  "brings its own network process).")
w(f"- **The shell's environment** (found while measuring): the floor takes {fl_p:.0f} ms, {env_p:.0f} ms with the "
  f"three variables the shell sets, and {env_mesa_on:.0f} ms with all but `MESA_SHADER_CACHE_DISABLE`: without "
  "the on-disk shader cache llvmpipe compiles WebKit's GL shaders on every start. `--hw-never` takes GL off the "
  "launcher and with it that cost.")
if paint("floor, no compositing"):
    w(f"- **`WEBKIT_DISABLE_COMPOSITING_MODE=1`** (every view, from the environment): the floor paints after "
      f"{med(paint('floor, no compositing')):.0f} ms with {med(pss('floor, no compositing')):.0f} MiB; ours after "
      f"{med(paint('ours, no compositing')):.0f} ms with {med(pss('ours, no compositing')):.0f} MiB, "
      "the shell's `MESA_SHADER_CACHE_DISABLE` notwithstanding. With 5 rooms ours takes "
      f"{med(room_pss('ours, no compositing', 'pss5_kib')):.0f} MiB against {med(room_pss('ours', 'pss5_kib')):.0f} MiB.")
w("")
w("The shell itself is unchanged by these benchmarks; the levers are measured on the floor (the environment "
  "variable on ours as well), which differs from "
  "the shell only in what each variant names.")
w("")
w("Room figures with `--hw-never` apply it to the launcher view only: "
  f"{med(room_pss('floor --hw-never', 'pss0_kib')):.0f} / {med(room_pss('floor --hw-never', 'pss1_kib')):.0f} / "
  f"{med(room_pss('floor --hw-never', 'pss5_kib')):.0f} MiB with 0 / 1 / 5 rooms.")
w("")
print("\n".join(out))
