// The room page in headless Chromium (fake camera and microphone) through
// the gate and Debian's Janus as shipped (service.mjs): two pages with the key
// see and read each other, a page with the same room id and join secret but
// other media and chat keys decodes nothing and says so, the key leaves the
// address and reaches no server, and the page recovers from a gate restart
// and from Janus killed and restarted.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomInt } from 'node:crypto';
import { existsSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { LABEL, RoomService } from './service.mjs';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';
const WAIT = { timeout: 30000, polling: 250 };
const FAKE_MEDIA = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];
const ARGS = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--autoplay-policy=no-user-gesture-required'];
const skip = !existsSync('/usr/bin/janus') || !existsSync(CHROMIUM) || !process.env.MURKHALLS_GATE
  ? 'needs janus, chromium and MURKHALLS_GATE' : false;

const passphrase = () => Array.from({ length: 24 }, () => ALPHABET[randomInt(ALPHABET.length)]).join('');
const fingerprint = (slug, pass) => createHash('sha256').update(LABEL + slug + ':' + pass).digest()
  .subarray(0, 6).toString('hex').toUpperCase().match(/../g).join('-');

let service;
let camBrowser;
let bareBrowser;
const received = []; // every address and signalling text the pages sent the gate

before(async () => {
  if (skip) return;
  service = new RoomService();
  await service.start();
  camBrowser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...ARGS, ...FAKE_MEDIA] });
  // No fake devices: headless Chromium then has no camera and no microphone.
  bareBrowser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...ARGS, '--use-fake-ui-for-media-stream'] });
});

after(async () => {
  await camBrowser?.close();
  await bareBrowser?.close();
  await service?.stop();
});

// A room page; `otherKeys` serves it a key module whose media and chat keys
// differ while room id and join secret stay: a client with the wrong key that
// still got in.
async function openRoom(browser, url, { otherKeys = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 900, height: 600 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: service.origin });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => problems.push('console: ' + m.text()));
  page.on('request', (r) => received.push(r.url() + JSON.stringify(r.headers())));
  page.on('websocket', (ws) => ws.on('framesent', (f) => received.push(String(f.payload))));
  if (otherKeys) {
    await page.route('**/assets/keys.js', async (route) => {
      const res = await route.fetch();
      const body = (await res.text()).replace('"media", 16', '"media, another key", 16').replace('"chat", 32', '"chat, another key", 32');
      await route.fulfill({ response: res, body });
    });
  }
  await page.goto(url);
  return { page, problems, close: () => context.close() };
}

const text = (page, id) => page.locator('#' + id).textContent();
const connected = (page) => page.waitForFunction(() => document.getElementById('connection').dataset.state === 'connected', null, WAIT);

// Waits until `count` remote tiles have the status, then for video painted on "ok" ones.
function tilesWith(page, status, count) {
  return page.waitForFunction(([s, n]) => {
    const tiles = [...document.querySelectorAll('.tile')].filter((t) => t.dataset.status === s);
    if (tiles.length < n) return false;
    return s !== 'ok' || tiles.every((t) => t.querySelector('video').getVideoPlaybackQuality().totalVideoFrames > 10);
  }, [status, count], WAIT);
}

const remoteFramesShown = (page) => page.evaluate(() => [...document.querySelectorAll('.tile:not([data-status="self"]) video')]
  .reduce((n, v) => n + v.getVideoPlaybackQuality().totalVideoFrames, 0));

test('two pages with the key see and read each other; a page with other keys decodes nothing and says so', { skip }, async () => {
  const slug = `brave-otter-${randomInt(1000, 9999)}`;
  const pass = passphrase();
  const url = `${service.origin}/murkhalls/${slug}?tier=basic#key=${pass}`;
  const a = await openRoom(camBrowser, url);
  const b = await openRoom(camBrowser, url);
  try {
    for (const p of [a.page, b.page]) {
      await connected(p);
      await tilesWith(p, 'ok', 1);
      assert.equal(await p.evaluate(() => location.href), url.split('#')[0], 'the key left the address');
      assert.equal(await text(p, 'fingerprint'), fingerprint(slug, pass));
      assert.equal(await p.locator('#lock').getAttribute('data-state'), 'secure');
    }
    await a.page.fill('#chatInput', 'hello from a');
    await a.page.press('#chatInput', 'Enter');
    await b.page.waitForFunction(() => document.getElementById('chatList').textContent.includes('hello from a'), null, WAIT);

    await a.page.click('#inviteButton');
    await a.page.waitForFunction(() => !document.getElementById('notice').hidden, null, WAIT);
    assert.equal(await a.page.evaluate(() => navigator.clipboard.readText()), url);

    const c = await openRoom(camBrowser, url, { otherKeys: true });
    try {
      await connected(c.page);
      await tilesWith(c.page, 'different-key', 2);
      await c.page.waitForFunction(() => document.getElementById('lock').dataset.state === 'warning', null, WAIT);
      for (const p of [a.page, b.page]) {
        await tilesWith(p, 'different-key', 1);
        assert.equal(await p.locator('#lock').getAttribute('data-state'), 'warning');
      }
      await b.page.fill('#chatInput', 'only for the key holders');
      await b.page.press('#chatInput', 'Enter');
      await c.page.waitForFunction(() => document.querySelector('#chatList .problem'), null, WAIT);
      await a.page.waitForFunction(() => document.getElementById('chatList').textContent.includes('only for the key holders'), null, WAIT);
      assert.equal(await remoteFramesShown(c.page), 0, 'the page with other keys painted no remote frame');
      assert.ok(!(await text(c.page, 'chatList')).includes('only for the key holders'));
      assert.match(await c.page.locator('.tile[data-status="different-key"] .badge').first().textContent(), /Different key/);
    } finally {
      await c.close();
    }
    assert.ok(received.length > 20 && !received.some((m) => m.includes(pass)), 'no request or signalling message carried the key');
    assert.ok(!service.logs().includes(pass), "the gate's and Janus's logs hold no key");
    assert.deepEqual([...a.problems, ...b.problems], []);
  } finally {
    await a.close();
    await b.close();
  }
});

test('without camera or microphone a page watches and listens, and is shown as a tile without camera', { skip }, async () => {
  const slug = `quiet-hall-${randomInt(1000, 9999)}`;
  const url = `${service.origin}/murkhalls/${slug}?tier=basic#key=${passphrase()}`;
  const watcher = await openRoom(bareBrowser, url);
  const speaker = await openRoom(camBrowser, url);
  try {
    await connected(watcher.page);
    assert.match(await text(watcher.page, 'notice'), /No camera was found.*watch and listen only/);
    await tilesWith(watcher.page, 'ok', 1);
    await tilesWith(speaker.page, 'no-camera', 1);
    assert.deepEqual(watcher.problems, []);
  } finally {
    await watcher.close();
    await speaker.close();
  }
});

test('a gate restart and a Janus restart show "Reconnecting…", then the call comes back by itself', { skip }, async () => {
  const slug = `steady-owl-${randomInt(1000, 9999)}`;
  const url = `${service.origin}/murkhalls/${slug}?tier=basic#key=${passphrase()}`;
  const a = await openRoom(camBrowser, url);
  const b = await openRoom(camBrowser, url);
  // A rebuilt call asks for the settings again: TURN credentials expire.
  const settingsFetched = [0, 0];
  [a.page, b.page].forEach((p, i) => p.on('request', (r) => { if (r.url().endsWith('/config.json')) settingsFetched[i]++; }));
  try {
    for (const fault of [() => service.restartGate(), () => service.restartJanus()]) {
      for (const p of [a.page, b.page]) {
        await tilesWith(p, 'ok', 1);
        await p.evaluate(() => { window.sameDocument = true; });
      }
      const fetchedBefore = [...settingsFetched];
      const marks = [a.page, b.page].map((p) => p.evaluate(() => new Promise((resolve) => {
        const seen = () => document.getElementById('connection').textContent === 'Reconnecting…';
        if (seen()) return resolve(true);
        new MutationObserver(() => { if (seen()) resolve(true); }).observe(document.getElementById('connection'), { childList: true, characterData: true, subtree: true });
      })));
      await fault();
      assert.deepEqual(await Promise.all(marks), [true, true]);
      for (const p of [a.page, b.page]) {
        await connected(p);
        await tilesWith(p, 'ok', 1);
        assert.equal(await p.evaluate(() => window.sameDocument), true, 'no reload');
      }
      settingsFetched.forEach((n, i) => assert.ok(n > fetchedBefore[i], `page ${i} fetched its settings again`));
    }
  } finally {
    await a.close();
    await b.close();
  }
});
