// A call in the shipped room page through the real gate and Janus, on
// loopback with fake media: for 2, 4 and 8 participants, each page in its own
// headless Chromium, once with the page as shipped and once with its frame
// worker swapped for a pass-through (same transforms and tallies, no sealing
// or opening), so the difference is the cost of the frame encryption.
//
// usage: python3 tests/webrtc/private_network.py node bench/room_call_bench.mjs
//        [SIZES=2,4,8] [ROUNDS=2] [CALL_SECONDS=20]
// One JSON line per page and one per run on stdout; nothing is asserted.
import { createRequire } from 'node:module';
import { randomInt } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { RoomService } from '../tests/roompage/service.mjs';

const require = createRequire(new URL('../tests/roompage/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const SIZES = (process.env.SIZES || '2,4,8').split(',').map(Number);
const ROUNDS = Number(process.env.ROUNDS || 2);
const CALL_SECONDS = Number(process.env.CALL_SECONDS || 20);
const TICKS = 100; // USER_HZ on Linux
const ARGS = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
              '--autoplay-policy=no-user-gesture-required',
              '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];

// The bench's worker: the shipped worker's tallies and reports, frames left as they are.
const PASS_THROUGH_WORKER = `
const tallies = {};
let changed = false;
self.onrtctransform = (event) => {
  const { readable, writable, options } = event.transformer;
  const tally = tallies[options.id] = { side: options.side, kind: options.kind, frames: 0, ok: 0, short: 0, key: 0, replay: 0, busyMs: 0 };
  readable.pipeThrough(new TransformStream({
    transform(frame, controller) { tally.frames++; tally.ok++; changed = true; controller.enqueue(frame); },
  })).pipeTo(writable).catch(() => {});
};
self.onmessage = (event) => { if (event.data === 'forget') for (const id of Object.keys(tallies)) delete tallies[id]; };
setInterval(() => { if (changed) { changed = false; self.postMessage(tallies); } }, 500);
`;

// Keeps the page's peer connections for their stats and notes when the first
// remote frame is painted (ms from the navigation's start).
const WATCH = () => {
  const Native = window.RTCPeerConnection;
  window.__pcs = [];
  window.RTCPeerConnection = class extends Native {
    constructor(...a) { super(...a); window.__pcs.push(this); }
  };
  const look = () => {
    const painted = [...document.querySelectorAll('.tile:not([data-status="self"]) video')]
      .some((v) => v.getVideoPlaybackQuality().totalVideoFrames > 0);
    if (painted) window.__firstRemoteFrameMs = performance.now();
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
};

const children = (pid) => {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((t) =>
      readFileSync(`/proc/${pid}/task/${t}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
  } catch { return []; }
};
const tree = (pid) => [pid, ...children(pid).flatMap(tree)];
const ticks = (pid) => {
  try {
    const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch { return 0; }
};
const pssKib = (pid) => {
  try { return Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]); } catch { return 0; }
};
const treeTicks = (pid) => new Map(tree(pid).map((p) => [p, ticks(p)]));
const cpuPercent = (before, after, seconds) => {
  let used = 0;
  for (const [p, t] of after) used += t - (before.get(p) || 0);
  return (used / TICKS / seconds) * 100;
};
// `timeout` bounds Janus and the gate; the program is its child.
const boundedChild = (proc) => children(proc.pid)[0];

async function launch() {
  const before = new Set(children(process.pid));
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
  const pid = children(process.pid).find((p) => !before.has(p));
  return { browser, pid };
}

async function openPage(encrypted) {
  const { browser, pid } = await launch();
  const page = await (await browser.newContext({ viewport: { width: 900, height: 600 } })).newPage();
  await page.addInitScript(WATCH);
  if (!encrypted) {
    await page.route('**/assets/media_worker.js', (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript', body: PASS_THROUGH_WORKER }));
  }
  return { browser, pid, page };
}

const decoded = (page) => page.evaluate(async () => {
  let frames = 0;
  for (const pc of window.__pcs) {
    if (pc.connectionState === 'closed') continue;
    for (const s of (await pc.getStats()).values()) if (s.type === 'inbound-rtp' && s.kind === 'video') frames += s.framesDecoded || 0;
  }
  return frames;
});

const remoteVideosPainting = (page, n) => page.waitForFunction((want) =>
  [...document.querySelectorAll('.tile:not([data-status="self"]) video')]
    .filter((v) => v.getVideoPlaybackQuality().totalVideoFrames > 10).length >= want, n - 1, { timeout: Number(process.env.JOIN_TIMEOUT_MS || 60000), polling: 250 })
  .catch(async (e) => {
    const seen = await page.evaluate(() => [document.getElementById('connection').textContent, document.getElementById('notice').textContent,
      ...[...document.querySelectorAll('.tile')].map((t) => t.dataset.status + ':' + t.querySelector('video').getVideoPlaybackQuality().totalVideoFrames)].join(' '));
    throw new Error(`${e.message} (${seen})`);
  });

async function run(size, encrypted, round) {
  const service = new RoomService();
  await service.start();
  const slug = `bench-hall-${randomInt(1000, 9999)}`;
  const pass = Array.from({ length: 24 }, () => 'abcdefghijkmnopqrstuvwxyz'[randomInt(25)]).join('');
  const url = `${service.origin}/murkhalls/${slug}?tier=extra#key=${pass}`;
  const pages = [];
  try {
    for (let i = 0; i < size; i++) pages.push(await openPage(encrypted));
    // All but the last join together; the last one joins the running call,
    // and its first remote frame is the figure for joining.
    const early = pages.slice(0, -1);
    await Promise.all(early.map((p) => p.page.goto(url)));
    await Promise.all(early.map((p) => remoteVideosPainting(p.page, size - 1)));
    await pages.at(-1).page.goto(url);
    await Promise.all(pages.map((p) => remoteVideosPainting(p.page, size)));
    const janus = boundedChild(service.janus);
    const gate = boundedChild(service.gateProc);
    const t0 = [janus, gate, ...pages.map((p) => p.pid)].map(treeTicks);
    const f0 = await Promise.all(pages.map((p) => decoded(p.page)));
    const start = Date.now();
    await new Promise((r) => setTimeout(r, CALL_SECONDS * 1000));
    const seconds = (Date.now() - start) / 1000;
    const t1 = [janus, gate, ...pages.map((p) => p.pid)].map(treeTicks);
    const f1 = await Promise.all(pages.map((p) => decoded(p.page)));
    const cpu = t0.map((b, i) => cpuPercent(b, t1[i], seconds));
    const variant = encrypted ? 'e2ee' : 'pass-through';
    for (const [i, p] of pages.entries()) {
      const firstFrame = await p.page.evaluate(() => window.__firstRemoteFrameMs);
      const cost = await p.page.locator('#cost').textContent();
      console.log(JSON.stringify({ bench: 'room_call_page', size, variant, round, page: i, cpu: cpu[i + 2],
                                   pss_kib: tree(p.pid).reduce((s, q) => s + pssKib(q), 0), processes: tree(p.pid).length,
                                   fps_decoded: (f1[i] - f0[i]) / seconds, first_remote_frame_ms: firstFrame, joined_last: i === size - 1, cost }));
    }
    console.log(JSON.stringify({ bench: 'room_call', size, variant, round, seconds, janus_cpu: cpu[0], gate_cpu: cpu[1],
                                 janus_pss_kib: pssKib(janus), gate_pss_kib: pssKib(gate) }));
  } finally {
    await Promise.all(pages.map((p) => p.browser.close().catch(() => {})));
    await service.stop();
  }
}

for (let round = 0; round < ROUNDS; round++) {
  for (const size of SIZES) {
    // Alternate which variant goes first, so a slow spell falls on both alike.
    const order = (round + size) % 2 ? [true, false] : [false, true];
    for (const encrypted of order) {
      try {
        await run(size, encrypted, round);
      } catch (e) {
        console.error(`call of ${size}, ${encrypted ? 'e2ee' : 'pass-through'}, round ${round}: ${e.message}`);
      }
    }
  }
}
