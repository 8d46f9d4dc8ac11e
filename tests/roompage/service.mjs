// The room service as shipped, for the page tests: Debian's Janus with the
// configuration of service/janus and the gate (its binary named by
// MURKHALLS_GATE) serving service/page, both from one private 0700 folder,
// each bounded in time. The faults restart the gate (pages are told 1001) and
// kill Janus (the gate loses its link and makes it again).
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const ROOT = new URL('../../', import.meta.url).pathname;
export const PAGE_DIR = join(ROOT, 'service/page');
export const LABEL = 'QUORVANE-MURKHALLS-KEY-FPRINT-1:';
const LIFETIME_S = 170;

const freePort = () => new Promise((resolve) => {
  const server = createServer().listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});

async function waitFor(condition, seconds, what) {
  for (const end = Date.now() + seconds * 1000; Date.now() < end;) {
    if (await condition()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out waiting for ' + what);
}

export class RoomService {
  constructor({ gate = process.env.MURKHALLS_GATE, iceAddress = process.env.MURKHALLS_ICE_ADDRESS || '127.0.0.1', host = '127.0.0.1' } = {}) {
    if (!gate || !existsSync(gate)) throw new Error('MURKHALLS_GATE must name the gate binary');
    this.gate = gate;
    this.iceAddress = iceAddress;
    this.host = host;
    this.dir = mkdtempSync(join(tmpdir(), 'roompage-service-'));
    chmodSync(this.dir, 0o700);
    this.keyFile = join(this.dir, 'admin-key');
    writeFileSync(this.keyFile, randomBytes(32).toString('base64url'), { mode: 0o600 });
    this.janusDir = join(this.dir, 'janus');
    mkdirSync(this.janusDir, { mode: 0o700 });
    this.socket = join(this.dir, 'janus.sock');
    this.gateLog = join(this.dir, 'gate.log');
    this.janusLog = join(this.dir, 'janus.log');
  }

  async start() {
    this.port = await freePort();
    this.origin = `http://${this.host}:${this.port}`;
    execFileSync(join(ROOT, 'service/janus/write-config.sh'), [this.janusDir, this.iceAddress, this.keyFile, 'unix:' + this.socket]);
    await this.startJanus();
    await this.startGate();
  }

  run(argv, log) {
    const out = openSync(log, 'a');
    return spawn('timeout', ['--kill-after=5', String(LIFETIME_S), ...argv], { stdio: ['ignore', out, out], detached: true });
  }

  async startJanus() {
    rmSync(this.socket, { force: true });
    this.janus = this.run(['janus', '-F', this.janusDir, '-C', join(this.janusDir, 'janus.jcfg'), '--disable-colors'], this.janusLog);
    await waitFor(() => existsSync(this.socket), 15, "Janus's socket");
  }

  links() {
    return (readFileSync(this.gateLog, 'utf8').match(/connected to Janus/g) || []).length;
  }

  async startGate() {
    const before = existsSync(this.gateLog) ? this.links() : 0;
    this.gateProc = this.run([this.gate, '--listen', `${this.host}:${this.port}`, '--page-dir', PAGE_DIR,
                              '--janus', 'ws+unix:' + this.socket, '--admin-key-file', this.keyFile,
                              '--fingerprint-label', LABEL, '--origin', this.origin, '--room-linger-seconds', '2'], this.gateLog);
    await waitFor(() => this.links() > before, 15, "the gate's link to Janus");
  }

  static async end(proc, signal = 'SIGTERM') {
    if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
    const exited = new Promise((r) => proc.once('exit', r));
    process.kill(-proc.pid, signal);
    const timer = setTimeout(() => process.kill(-proc.pid, 'SIGKILL'), 10000);
    await exited;
    clearTimeout(timer);
  }

  // The gate stopped and started again: every page's socket is closed.
  async restartGate() {
    await RoomService.end(this.gateProc);
    await this.startGate();
  }

  // Janus killed outright and started again; the gate links to it anew.
  async restartJanus() {
    const before = this.links();
    await RoomService.end(this.janus, 'SIGKILL');
    await this.startJanus();
    await waitFor(() => this.links() > before, 30, "the gate's new link to Janus");
  }

  logs() {
    return [this.gateLog, this.janusLog].map((f) => (existsSync(f) ? readFileSync(f, 'utf8') : '')).join('\n');
  }

  async stop() {
    await RoomService.end(this.gateProc);
    await RoomService.end(this.janus);
    rmSync(this.dir, { recursive: true, force: true });
  }
}
