// A participant's network dropped: page B's Chromium runs in a network
// namespace of its own, holding the far end of the ICE veth (loopback
// addresses only, routed with route_localnet). B's end is taken down until
// B's page says "Reconnecting…", then brought up: B rejoins without a reload,
// A sees B's tile say "Reconnecting…" while the link is down and come back, and A's own
// connection stays up.
// Run inside tests/webrtc/private_network.py (the service on 127.0.0.2).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomInt } from 'node:crypto';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { RoomService } from './service.mjs';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const SERVICE = process.env.MURKHALLS_ICE_ADDRESS; // set by private_network.py
const ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';
const passphrase = () => Array.from({ length: 24 }, () => ALPHABET[randomInt(ALPHABET.length)]).join('');
const PEER = '127.0.3.2'; // B's address on its side of the veth
const WAIT = { timeout: 60000, polling: 250 };
const ARGS = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--autoplay-policy=no-user-gesture-required',
              '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];
const skip = !existsSync('/usr/bin/janus') || !existsSync(CHROMIUM) || !process.env.MURKHALLS_GATE || !SERVICE
  ? 'needs janus, chromium, MURKHALLS_GATE and the private network' : false;

let service;
let holder; // keeps B's namespace alive; bounded like everything else
let dir;
const browsers = [];

const ip = (...args) => execFileSync('ip', args, { timeout: 10000 });
const inB = (...args) => execFileSync('nsenter', [`--net=/proc/${holder.pid}/ns/net`, ...args], { timeout: 10000 });
const mac = (out) => String(out).match(/link\/ether (\S+)/)[1];
// Janus sends from the ICE address's own interface, so B's end of the link
// is that veth's peer, moved into B's namespace.
const SERVICE_LINK = 'murk-ice';
const B_LINK = 'murk-peer';

// Both sides treat only their own addresses as local, so other 127.x.y.z
// go over the veth; neighbours are static since ARP ignores loopback targets.
function joinNamespaces() {
  inB('ip', 'link', 'set', 'lo', 'up');
  ip('link', 'set', B_LINK, 'netns', String(holder.pid));
  for (const run of [ip, (...a) => inB('ip', ...a)]) {
    run('route', 'del', 'local', '127.0.0.0/8', 'dev', 'lo', 'table', 'local');
  }
  inB('ip', 'addr', 'add', PEER + '/32', 'dev', B_LINK);
  for (const run of [execFileSync, (cmd, a) => inB(cmd, ...a)]) {
    run('sysctl', ['-qw', 'net.ipv4.conf.all.route_localnet=1']);
  }
  bringUpB();
}

// B's side of the link up, with the routes and neighbours it lost when down.
function bringUpB() {
  inB('ip', 'link', 'set', B_LINK, 'up');
  const here = mac(ip('link', 'show', 'dev', SERVICE_LINK));
  const there = mac(inB('ip', 'link', 'show', 'dev', B_LINK));
  ip('route', 'replace', PEER + '/32', 'dev', SERVICE_LINK, 'src', SERVICE);
  ip('neigh', 'replace', PEER, 'lladdr', there, 'dev', SERVICE_LINK, 'nud', 'permanent');
  inB('ip', 'route', 'replace', SERVICE + '/32', 'dev', B_LINK, 'src', PEER);
  inB('ip', 'neigh', 'replace', SERVICE, 'lladdr', here, 'dev', B_LINK, 'nud', 'permanent');
}

before(async () => {
  if (skip) return;
  holder = spawn('unshare', ['--net', '--', 'sleep', '170'], { stdio: 'ignore' });
  await new Promise((resolve, reject) => { holder.once('spawn', resolve); holder.once('error', reject); });
  // unshare has made the namespace once its netns differs from ours.
  for (const end = Date.now() + 5000; Date.now() < end;) {
    if (execFileSync('readlink', [`/proc/${holder.pid}/ns/net`]).toString() !== execFileSync('readlink', ['/proc/self/ns/net']).toString()) break;
    await new Promise((r) => setTimeout(r, 20));
  }
  joinNamespaces();
  service = new RoomService({ host: SERVICE });
  await service.start();
  dir = mkdtempSync(join(tmpdir(), 'roompage-netns-'));
  const wrapper = join(dir, 'chromium-in-b');
  writeFileSync(wrapper, `#!/bin/sh\nexec nsenter --net=/proc/${holder.pid}/ns/net ${CHROMIUM} "$@"\n`);
  chmodSync(wrapper, 0o700);
  browsers.push(await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS }));
  browsers.push(await chromium.launch({ executablePath: wrapper, headless: true, args: ARGS }));
});

after(async () => {
  for (const b of browsers) await b.close().catch(() => {});
  await service?.stop();
  holder?.kill();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const remotePainting = (page) => page.waitForFunction(() => [...document.querySelectorAll('.tile[data-status="ok"] video')]
  .some((v) => v.getVideoPlaybackQuality().totalVideoFrames > 10), null, WAIT);
// Some remote video gains frames within a second: a frozen tile does not count.
const freshFrames = (page) => page.evaluate(() => new Promise((resolve, reject) => {
  const end = Date.now() + 60000;
  let last = new Map();
  const tick = () => {
    const videos = [...document.querySelectorAll('.tile[data-status="ok"] video')];
    const now = new Map(videos.map((v) => [v, v.getVideoPlaybackQuality().totalVideoFrames]));
    if (videos.some((v) => last.has(v) && now.get(v) - last.get(v) >= 5)) return resolve(true);
    if (Date.now() > end) return reject(new Error('no remote video came back'));
    last = now;
    setTimeout(tick, 1000);
  };
  tick();
}));
// Every text the connection label shows from now on, and whether a remote
// tile stopped showing video (gone, or back in another state).
const record = (page) => page.evaluate(() => {
  const label = document.getElementById('connection');
  window.seen = [label.textContent];
  window.remoteChanged = false;
  new MutationObserver(() => window.seen.push(label.textContent))
    .observe(label, { childList: true, characterData: true, subtree: true });
  new MutationObserver(() => { if (!document.querySelector('.tile[data-status="ok"]') || document.querySelector('.tile:not([data-status="ok"]):not([data-status="self"])')) window.remoteChanged = true; })
    .observe(document.getElementById('grid'), { childList: true, attributes: true, subtree: true, attributeFilter: ['data-status'] });
});

test('a participant whose link drops shows "Reconnecting…" and comes back without a reload', { skip }, async () => {
  const url = `${service.origin}/murkhalls/wide-marsh-${randomInt(1000, 9999)}?tier=basic#key=${passphrase()}`;
  const [a, b] = await Promise.all(browsers.map(async (browser) => (await browser.newContext()).newPage()));
  await a.goto(url);
  await b.goto(url);
  const state = () => Promise.all([a, b].map((p) => p.evaluate(() => ['connection', 'notice', 'grid', 'cost']
    .map((id) => document.getElementById(id).textContent).join(' | '))));
  for (const p of [a, b]) {
    await remotePainting(p).catch(async (e) => { throw new Error(e.message + ': ' + (await state()).join(' // ')); });
    await p.evaluate(() => { window.sameDocument = true; });
    await record(p);
  }
  inB('ip', 'link', 'set', B_LINK, 'down');
  try {
    await b.waitForFunction(() => document.getElementById('connection').textContent === 'Reconnecting…', null, WAIT);
    // A shows it while the link is still down: B's picture stopped, so its tile says so.
    await a.waitForFunction(() => [...document.querySelectorAll('.tile[data-status="stalled"] .badge')]
      .some((b) => b.textContent === 'Reconnecting…'), null, WAIT);
  } finally {
    bringUpB();
  }
  for (const p of [a, b]) {
    await p.waitForFunction(() => document.getElementById('connection').dataset.state === 'connected', null, WAIT);
    await freshFrames(p);
    assert.equal(await p.evaluate(() => window.sameDocument), true, 'no reload');
  }
  assert.deepEqual(await a.evaluate(() => [...new Set(window.seen)]), ['Connected'], "A's own connection stayed up");
  assert.equal(await a.evaluate(() => window.remoteChanged), true, "A's page showed B's tile leave");
  assert.equal(await b.evaluate(() => document.getElementById('connection').textContent), 'Connected');
});
