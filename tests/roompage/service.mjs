// Test-only stand-in for the room service: Debian's Janus on loopback with a
// configuration written here, and a small relay that serves service/page with
// the gate's headers, answers config.json and bridges the page's WebSocket to
// Janus, creating the rooms on a room's first join as the gate does. It can
// drop every page's connection and restart Janus, for the fault cases.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WebSocket, WebSocketServer } from 'ws';

const LIB = '/usr/lib/x86_64-linux-gnu/janus';
const PAGE_DIR = new URL('../../service/page/', import.meta.url).pathname;
export const LABEL = 'QUORVANE-MURKHALLS-KEY-FPRINT-1:';
const HEADERS = {
  'content-security-policy': "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data: blob:; media-src 'self' blob: mediastream:; worker-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
  'referrer-policy': 'no-referrer', 'x-content-type-options': 'nosniff', 'cache-control': 'no-store',
  'cross-origin-opener-policy': 'same-origin',
  'permissions-policy': 'camera=(self), microphone=(self), display-capture=(self)',
};
const TYPES = { html: 'text/html; charset=utf-8', js: 'text/javascript', css: 'text/css' };

function disabled(folder, keep) {
  const names = new Set(readdirSync(join(LIB, folder)).map((n) => n.split('.so')[0] + '.so'));
  return [...names].filter((n) => !keep.includes(n)).join(',');
}

function janusConfig(dir, wsPort, adminKey) {
  const empty = join(dir, 'none');
  writeFileSync(join(dir, 'janus.jcfg'), `general: {
  configs_folder = "${dir}"
  plugins_folder = "${LIB}/plugins"
  transports_folder = "${LIB}/transports"
  events_folder = "${empty}"
  loggers_folder = "${empty}"
  interface = "127.0.0.1"
  session_timeout = 30
  debug_level = 3
}
media: { ipv6 = false rtp_port_range = "30000-30999" }
nat: { ice_enforce_list = "127.0.0.1" ignore_mdns = true }
plugins: { disable = "${disabled('plugins', ['libjanus_videoroom.so', 'libjanus_textroom.so'])}" }
transports: { disable = "${disabled('transports', ['libjanus_websockets.so'])}" }
`);
  writeFileSync(join(dir, 'janus.transport.websockets.jcfg'),
                `general: { json = "compact" ws = true ws_port = ${wsPort} ws_ip = "127.0.0.1" wss = false }\nadmin: { admin_ws = false }\n`);
  const plugin = `general: { admin_key = "${adminKey}" string_ids = true lock_rtp_forward = true }\n`;
  writeFileSync(join(dir, 'janus.plugin.videoroom.jcfg'), plugin);
  writeFileSync(join(dir, 'janus.plugin.textroom.jcfg'), plugin);
}

// One request on a fresh Janus socket: resolves with the reply to `body`.
function janusCall(ws, body) {
  return new Promise((resolve, reject) => {
    const transaction = randomBytes(6).toString('hex');
    const onMessage = (raw) => {
      const msg = JSON.parse(raw);
      if (msg.transaction !== transaction || msg.janus === 'ack') return;
      ws.off('message', onMessage);
      if (msg.janus === 'error') reject(new Error(msg.error.reason));
      else resolve(msg);
    };
    ws.on('message', onMessage);
    ws.send(JSON.stringify({ ...body, transaction }));
  });
}

export class RoomService {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), 'roompage-janus-'));
    this.adminKey = randomBytes(24).toString('hex');
    this.clients = new Set();
    this.rooms = new Set();
    this.received = []; // every text a page sent, to search for the key
  }

  async start() {
    this.wsPort = 20000 + Math.floor(Math.random() * 9000);
    janusConfig(this.dir, this.wsPort, this.adminKey);
    await this.startJanus();
    this.http = createServer((req, res) => this.serve(req, res));
    this.wss = new WebSocketServer({ noServer: true, handleProtocols: (p) => (p.has('janus-protocol') ? 'janus-protocol' : false) });
    this.http.on('upgrade', (req, socket, head) => {
      if (!/^\/murkhalls\/signal\/[0-9a-f]{4}(\?|$)/.test(req.url)) return socket.destroy();
      this.wss.handleUpgrade(req, socket, head, (ws) => this.bridge(ws));
    });
    await new Promise((r) => this.http.listen(0, '127.0.0.1', r));
    this.origin = `http://127.0.0.1:${this.http.address().port}`;
  }

  async startJanus() {
    this.rooms.clear();
    this.janus = spawn('/usr/bin/janus', ['-F', this.dir, '-C', join(this.dir, 'janus.jcfg'), '--disable-colors'],
                       { stdio: ['ignore', 'ignore', 'ignore'] });
    for (let i = 0; i < 100; i++) {
      try {
        this.control = await this.connectJanus();
        break;
      } catch {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    if (!this.control) throw new Error('janus did not start');
    const session = (await janusCall(this.control, { janus: 'create' })).data.id;
    const handle = async (plugin) => (await janusCall(this.control, { janus: 'attach', session_id: session, plugin })).data.id;
    this.controlHandles = { session, video: await handle('janus.plugin.videoroom'), text: await handle('janus.plugin.textroom') };
    this.controlKeepalive = setInterval(() => this.control.send(JSON.stringify({ janus: 'keepalive', session_id: session, transaction: 'k' })), 10000);
  }

  connectJanus() {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(`ws://127.0.0.1:${this.wsPort}`, 'janus-protocol');
      ws.once('open', () => resolve(ws));
      ws.once('error', reject);
    });
  }

  async restartJanus() {
    clearInterval(this.controlKeepalive);
    this.control = null;
    const exited = new Promise((r) => this.janus.once('exit', r));
    this.janus.kill('SIGKILL');
    await exited;
    await this.startJanus();
  }

  async createRoom(room, pin) {
    if (this.rooms.has(room)) return;
    this.rooms.add(room);
    const { session, video, text } = this.controlHandles;
    const ask = (handle_id, body) => janusCall(this.control, { janus: 'message', session_id: session, handle_id,
                                                               body: { admin_key: this.adminKey, room, pin, is_private: true, ...body } });
    await ask(video, { request: 'create', publishers: 4, require_e2ee: true, record: false, lock_record: true,
                       videocodec: 'vp8', audiocodec: 'opus' });
    await ask(text, { request: 'create', history: 0 });
  }

  bridge(page) {
    const upstream = new WebSocket(`ws://127.0.0.1:${this.wsPort}`, 'janus-protocol');
    const queue = [];
    const client = { page, upstream };
    this.clients.add(client);
    const close = () => {
      this.clients.delete(client);
      page.terminate();
      upstream.terminate();
    };
    upstream.on('open', () => { for (const m of queue.splice(0)) upstream.send(m); });
    upstream.on('message', (m) => page.send(m.toString()));
    upstream.on('close', close);
    upstream.on('error', close);
    page.on('close', close);
    page.on('message', async (raw) => {
      const text = raw.toString();
      this.received.push(text);
      const msg = JSON.parse(text);
      if (msg.janus === 'message' && msg.body?.request === 'join' && msg.body.room) {
        await this.createRoom(msg.body.room, msg.body.pin).catch(() => {});
      }
      if (upstream.readyState === WebSocket.OPEN) upstream.send(text);
      else queue.push(text);
    });
  }

  dropAll() {
    for (const c of [...this.clients]) {
      c.page.terminate();
      c.upstream.terminate();
    }
  }

  serve(req, res) {
    const path = new URL(req.url, 'http://x').pathname;
    let file = null;
    if (path === '/murkhalls/config.json') {
      res.writeHead(200, { ...HEADERS, 'content-type': 'application/json' });
      return res.end(JSON.stringify({ fingerprintLabel: LABEL, iceServers: [] }));
    }
    if (/^\/murkhalls\/assets\/[a-z_]+\.(js|css)$/.test(path)) file = path.slice('/murkhalls/assets/'.length);
    else if (/^\/murkhalls\/[a-z0-9_-]{3,48}$/.test(path)) file = 'index.html';
    let body;
    try {
      body = file && readFileSync(join(PAGE_DIR, file));
    } catch {
      body = null;
    }
    if (!body) {
      res.writeHead(404, HEADERS);
      return res.end();
    }
    res.writeHead(200, { ...HEADERS, 'content-type': TYPES[file.split('.').pop()] });
    res.end(body);
  }

  async stop() {
    clearInterval(this.controlKeepalive);
    this.dropAll();
    this.wss?.close();
    await new Promise((r) => (this.http ? this.http.close(r) : r()));
    if (this.janus && this.janus.exitCode === null) {
      const exited = new Promise((r) => this.janus.once('exit', r));
      this.janus.kill('SIGTERM');
      const timer = setTimeout(() => this.janus.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}
