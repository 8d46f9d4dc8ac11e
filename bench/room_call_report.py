#!/usr/bin/env python3
"""The call section of docs/performance.md from bench/room_call_bench.mjs's JSON lines.

usage: bench/room_call_report.py ROOM_CALL.jsonl [MACHINE.json]   (markdown to stdout)
"""
import json
import re
import statistics
import sys
from pathlib import Path

rows = [json.loads(l) for l in Path(sys.argv[1]).read_text().splitlines() if l.startswith("{")]
machine = json.loads(Path(sys.argv[2]).read_text()) if len(sys.argv) > 2 else {}
pages = [r for r in rows if r["bench"] == "room_call_page"]
calls = [r for r in rows if r["bench"] == "room_call"]
VARIANTS = ["e2ee", "pass-through"]


def med(v):
    return statistics.median(v) if v else float("nan")


def spread(v, fmt="{:.0f}"):
    return f"{fmt.format(med(v))} ({fmt.format(min(v))}–{fmt.format(max(v))})" if v else "n/a"


def of(size, variant, key, source=pages, where=lambda r: True):
    return [r[key] for r in source if r["size"] == size and r["variant"] == variant and where(r) and r.get(key) is not None]


def busy_ms(cost, side):
    m = re.search(r"([\d.]+) ms per frame " + side, cost or "")
    return float(m.group(1)) if m else None


sizes = sorted({r["size"] for r in pages})
rounds = sorted({r["round"] for r in calls})
w = print
w("## 10. A call in the room page (2, 4 and 8 participants)")
w()
w("`bench/room_call_bench.mjs`, run by `bash bench/run.sh` (or alone: `python3 tests/webrtc/private_network.py node "
  "bench/room_call_bench.mjs` with `MURKHALLS_GATE` naming the gate). Inside the tests' private network (a user and "
  "network namespace with 127.0.0.1 on lo and 127.0.0.2 on a veth for ICE), the gate and Debian's Janus start as "
  "`tests/roompage/service.mjs` starts them, fresh for every call; each participant is the shipped page in a headless "
  "Debian Chromium of its own (fake camera and microphone, `--disable-gpu`), tier *extra*. All but one page join "
  "together; once they see each other the last one joins. When every page paints every other's video, the bench "
  f"samples for {med([r['seconds'] for r in calls]):.0f} s: **CPU** (utime + stime of the browser and all its "
  "processes, % of one core), **PSS** (`smaps_rollup`, whole browser tree, at the end), **frames decoded** "
  "(`framesDecoded` of the page's inbound video streams, all remote participants together), and Janus's and the "
  "gate's CPU. **Join** is the last page's time from its navigation start to the first remote video frame painted "
  "(checked every animation frame). *pass-through* is the same call with the page's frame worker "
  "(`assets/media_worker.js`) replaced, in the browser only, by one that keeps the transforms, tallies and reports "
  "and leaves each frame as it is: the difference is the cost of sealing and opening (AES-GCM, SFrame header, keys), "
  "not of the encoded-transform plumbing, which both variants pay. Two variants alternate in each round.")
w()
if machine:
    w(f"Run {machine.get('date', '?')}, {machine.get('seconds', '?')} s in all, {len(rounds)} rounds; "
      f"{machine.get('chromium', '')}; {machine.get('janus', '')}; {machine.get('cpu', '')}, {machine.get('nproc', '?')} cores "
      f"shared with other work (load average {machine.get('load', '?')} as it began).")
    w()
w("Medians over pages and rounds, min–max in brackets.")
w()
w("| participants | variant | CPU per page, % of a core | PSS per page, MiB | frames decoded per page, /s | per remote stream, /s | Janus CPU, % | gate CPU, % | join → first remote frame, ms | calls |")
w("|---|---|---|---|---|---|---|---|---|---|")
for size in sizes:
    for v in VARIANTS:
        fps = of(size, v, "fps_decoded")
        n = len(of(size, v, "janus_cpu", calls))
        if not n:
            w(f"| {size} | {v} | n/a | n/a | n/a | n/a | n/a | n/a | n/a | 0 |")
            continue
        w(f"| {size} | {v} | {spread(of(size, v, 'cpu'))} | {spread([k / 1024 for k in of(size, v, 'pss_kib')])} | "
          f"{spread(fps, '{:.1f}')} | {spread([f / (size - 1) for f in fps], '{:.1f}')} | "
          f"{spread(of(size, v, 'janus_cpu', calls), '{:.1f}')} | {spread(of(size, v, 'gate_cpu', calls), '{:.2f}')} | "
          f"{spread(of(size, v, 'first_remote_frame_ms', where=lambda r: r['joined_last']))} | {n} |")
w()
w("Cost of the frame encryption, per page: the median page CPU of *e2ee* over *pass-through* (goal: under 5 %), "
  "and the shipped worker's own time per frame (`busyMs` over frames, as its *Encryption cost* line shows it).")
w()
w("| participants | CPU e2ee / pass-through, % of a core | e2ee over pass-through | worker time per frame sent / received, ms | goal |")
w("|---|---|---|---|---|")
for size in sizes:
    a, b = med(of(size, "e2ee", "cpu")), med(of(size, "pass-through", "cpu"))
    if a != a or b != b:
        w(f"| {size} | n/a | n/a | n/a | not measured |")
        continue
    sent = [x for x in (busy_ms(c, "sent") for c in of(size, "e2ee", "cost")) if x is not None]
    got = [x for x in (busy_ms(c, "received") for c in of(size, "e2ee", "cost")) if x is not None]
    over = a / b - 1
    w(f"| {size} | {a:.0f} / {b:.0f} | {over * 100:+.1f} % | {med(sent):.3f} / {med(got):.3f} | "
      f"{'met' if over < 0.05 else '**missed**'} |")
