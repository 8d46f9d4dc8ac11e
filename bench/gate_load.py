#!/usr/bin/env python3
"""The gate's memory and CPU: idle, with a room of participants, and under a bounded flood.

usage: bench/gate_load.py GATE   (figures to stdout; nothing is asserted)

Runs the gate before real Janus on loopback (tests/gate/room_service.py).
"""
import asyncio
import json
import os
import sys
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "gate"))
import websockets  # noqa: E402
from room_service import RoomService  # noqa: E402
from gate_service_test import Gate, new_room  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def gate_pid(service):
    """The gate itself, not the `timeout` that bounds it."""
    with open(f"/proc/{service.gate_proc.pid}/task/{service.gate_proc.pid}/children") as f:
        return int(f.read().split()[0])


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


async def measure(pid, label, seconds, work=None):
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    task = asyncio.get_running_loop().create_task(work()) if work else None
    peak = rss_kib(pid)
    while time.monotonic() - t0 < seconds:
        await asyncio.sleep(0.1)
        peak = max(peak, rss_kib(pid))
    result = await task if task else None
    elapsed = time.monotonic() - t0
    cpu = (cpu_seconds(pid) - cpu0) / elapsed * 100
    print(f"{label}: CPU {cpu:.1f} % of one core, RSS {rss_kib(pid) / 1024:.1f} MiB "
          f"(peak {peak / 1024:.1f} MiB){'; ' + result if result else ''}", flush=True)


async def run(service):
    pid = gate_pid(service)
    gate = Gate(service)
    await measure(pid, "idle", 3)
    room, pin = new_room()
    participants = [await gate.joined(room, pin, tier="reserved") for _ in range(100)]

    async def keepalives():
        for _ in range(10):
            await asyncio.gather(*[p.keepalive() for p in participants])
            await asyncio.sleep(0.25)
        return "100 participants, 10 rounds of keepalives"

    await measure(pid, "100 participants in one room", 3, keepalives)

    async def flood():
        flooders = [await gate.connect(room) for _ in range(50)]
        sent = 0
        deadline = time.monotonic() + 4
        message = json.dumps({"janus": "keepalive", "transaction": "f", "session_id": 1})
        while time.monotonic() < deadline and any(not f.closed.done() for f in flooders):
            for f in flooders:
                if not f.closed.done():
                    try:
                        await f.ws.send(message)
                        sent += 1
                    except websockets.exceptions.ConnectionClosed:
                        pass
            # New flooders replace those the gate closed, up to the deadline.
            for i, f in enumerate(flooders):
                if f.closed.done() and time.monotonic() < deadline:
                    flooders[i] = await gate.connect(room)
        alive = await asyncio.gather(*[p.keepalive() for p in participants[:10]])
        served = sum(a.get("janus") == "ack" for a in alive)
        for f in flooders:
            await f.ws.close()
        return f"{sent} flood messages over reconnecting sockets; {served}/10 participants served"

    await measure(pid, "flood from 50 sockets", 5, flood)
    for p in participants:
        await p.ws.close()
    await measure(pid, "after", 2)


def main():
    service = RoomService(sys.argv[1], lifetime_s=60).start()
    try:
        asyncio.run(run(service))
    finally:
        service.stop()


if __name__ == "__main__":
    main()
