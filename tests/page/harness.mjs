// Shared set-up: one headless Chromium per test file, the launcher page served
// from a loopback server, every other request blocked and reported, and a
// scripted bridge object that records calls and answers as a test says.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { chromium } from 'playwright-core';

export const PAGE_FILE = new URL('../../ui/index.html', import.meta.url);
export const ROOM_ORIGIN = 'https://rooms.quorvane.com';
export const MEDIA_NODE = 'wss://miami.sfu.quorvane.com';

const LAUNCH = {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
};

let browser;
let server;
let pageUrl;

// Registers the browser and server for the calling test file.
export function useBrowser() {
  before(async () => {
    const html = await readFile(PAGE_FILE);
    server = createServer((req, res) => {
      if (req.method === 'GET' && req.url === '/index.html') {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
        res.end(html);
      } else {
        res.writeHead(404).end();
      }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    pageUrl = `http://127.0.0.1:${server.address().port}/index.html`;
    browser = await chromium.launch(LAUNCH);
  });
  after(async () => {
    await browser?.close();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  });
}

// Runs in the page before its own script. `mode` is 'scripted' for the
// recording bridge, otherwise a JS expression for a hand-made global (or
// 'absent' for none at all).
function initScript({ mode }) {
  const errors = [];
  window.addEventListener('error', (e) => errors.push('error: ' + e.message));
  window.addEventListener('unhandledrejection', (e) => errors.push('unhandledrejection: ' + String(e.reason)));
  const calls = [];
  const queues = {};
  window.__test = {
    errors,
    calls,
    script(cmd, answers) { (queues[cmd] ||= []).push(...answers); },
    release(index, answer) {
      const call = calls[index];
      if (!call || !call.release) throw new Error('call ' + index + ' is not held');
      call.release(answer);
    },
  };
  if (mode === 'absent') return;
  if (mode !== 'scripted') {
    window.__MURKHALLS__ = (0, eval)('(' + mode + ')');
    return;
  }
  const invoke = (cmd, args) => {
    const call = { cmd, args: structuredClone(args), settled: false, held: false };
    calls.push(call);
    const answer = queues[cmd]?.shift();
    return new Promise((resolve, reject) => {
      const settle = (a) => {
        call.settled = true;
        delete call.release;
        if ('reject' in a) reject(a.reject); else resolve(structuredClone(a.resolve));
      };
      if (!answer) {
        errors.push('unscripted call of ' + cmd);
        settle({ reject: 'unscripted call of ' + cmd });
      } else if (answer.hold) {
        call.held = true;
        call.release = settle;
      } else {
        settle(answer);
      }
    });
  };
  window.__MURKHALLS__ = { core: { invoke } };
}

// Opens a fresh page. Returns helpers; call `done()` at the end of every test
// to check that nothing was requested and no error was raised.
export async function openPage({ bridge = 'scripted', viewport = { width: 1280, height: 840 }, permissions } = {}) {
  const context = await browser.newContext({ viewport, serviceWorkers: 'block' });
  if (permissions) await context.grantPermissions(permissions, { origin: new URL(pageUrl).origin });
  const page = await context.newPage();
  const stray = [];
  const problems = [];
  page.on('request', (r) => { if (r.url() !== pageUrl) stray.push(r.url()); });
  page.on('websocket', (ws) => stray.push(ws.url()));
  page.on('pageerror', (e) => problems.push('pageerror: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(`console ${m.type()}: ${m.text()}`); });
  await context.route('**/*', (route) => (route.request().url() === pageUrl ? route.continue() : route.abort('blockedbyclient')));
  await page.addInitScript(initScript, { mode: bridge });
  const navigations = [];
  page.on('framenavigated', (f) => { if (f === page.mainFrame()) navigations.push(f.url()); });
  const response = await page.goto(pageUrl, { waitUntil: 'load' });
  assert.equal(response.status(), 200);

  const h = {
    page,
    url: pageUrl,
    navigations,
    // Scripts answers for the next calls of a command, in order:
    // { resolve: value } | { reject: 'text' } | { hold: true } (released later).
    script: (cmd, ...answers) => page.evaluate(([c, a]) => window.__test.script(c, a), [cmd, answers]),
    release: (index, answer) => page.evaluate(([i, a]) => window.__test.release(i, a), [index, answer]),
    calls: () => page.evaluate(() => window.__test.calls.map(({ cmd, args }) => ({ cmd, args }))),
    // Lets queued tasks and microtasks run (a task turn, not a timed wait).
    flush: () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))),
    // Waits until `n` calls were made and all of them settled, then flushes.
    async settle(n) {
      try {
        await page.waitForFunction((k) => window.__test.calls.length >= k && window.__test.calls.every((c) => c.settled), n, { timeout: 5000 });
      } catch {
        assert.fail(`expected ${n} settled calls, got ${JSON.stringify(await h.calls())}`);
      }
      await h.flush();
    },
    async waitCalls(n) {
      try {
        await page.waitForFunction((k) => window.__test.calls.length >= k, n, { timeout: 5000 });
      } catch {
        assert.fail(`expected ${n} calls, got ${JSON.stringify(await h.calls())}`);
      }
    },
    status: () => page.evaluate(() => ({
      text: document.getElementById('statusBar').firstElementChild.textContent,
      fp: document.getElementById('fpBox').textContent,
    })),
    async done() {
      await h.flush();
      const inPage = await page.evaluate(() => window.__test.errors);
      assert.deepEqual([...problems, ...inPage], [], 'no page errors');
      assert.deepEqual(stray, [], 'no request other than the page itself');
      assert.deepEqual(navigations, [pageUrl], 'no navigation after load');
      await context.close();
    },
  };
  return h;
}

// A room as create_encrypted_room would answer it, distinct per `n`.
export function room(n, slug = `amber-owl-${4820 + n}`) {
  const hex = (k) => ((n * 37 + k * 11) % 256).toString(16).toUpperCase().padStart(2, '0');
  const passphrase = `Pass${n}`.padEnd(24, 'x');
  return {
    slug,
    passphrase,
    fingerprint: [0, 1, 2, 3, 4, 5].map(hex).join('-'),
    url: `${ROOM_ORIGIN}/murkhalls/${slug}?tier=basic#key=${passphrase}`,
  };
}

export const createdStatus = (r) => ({ text: 'Opened encrypted incognito room: ' + r.slug, fp: 'Key Fingerprint: ' + r.fingerprint });
export const openCall = (r) => ({ cmd: 'open_room_window', args: { url: r.url, title: 'Murkhall — ' + r.slug + ' (E2EE)' } });
