// The page's crypto modules against an independent Python implementation
// (vectors.py): every derivation, the fingerprint, whole SFrame frames and
// sealed chat both ways, and what must be refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deriveBytes, deriveRoomSecrets, keyFingerprint } from '../../service/page/keys.js';
import { FrameOpener, decodeHeader, encodeHeader, sealFrame, senderKeys } from '../../service/page/sframe.js';
import { ReplayGuard, Sealer, openSealed } from '../../service/page/chat_seal.js';
import { bytesUint } from '../../service/page/bytes.js';

const PYTHON = '/usr/bin/python3';
const VECTORS = new URL('./vectors.py', import.meta.url).pathname;
const fromHex = (h) => Uint8Array.from(h.match(/../g) || [], (x) => parseInt(x, 16));
const toHex = (b) => Buffer.from(b).toString('hex');
const hkdfKey = (raw) => crypto.subtle.importKey('raw', raw, 'HKDF', false, ['deriveBits', 'deriveKey']);
const aesKey = (raw) => crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt', 'decrypt']);

const made = JSON.parse(execFileSync(PYTHON, [VECTORS, 'make'], { encoding: 'utf8' }));

test('derivations and the fingerprint match the reference', async () => {
  for (const r of made.rooms) {
    assert.equal(await keyFingerprint(r.label, r.slug, r.passphrase), r.fingerprint);
    const s = await deriveRoomSecrets(r.passphrase, r.slug);
    assert.equal(s.roomId, r.roomId);
    assert.match(s.roomId, /^[0-9a-f]{32}$/);
    assert.equal(s.pin, r.pin);
    assert.match(s.pin, /^[A-Za-z0-9_-]{22}$/);
    assert.equal(toHex(await deriveBytes(r.passphrase, r.slug, 'media', 16)), r.media);
    assert.equal(toHex(await deriveBytes(r.passphrase, r.slug, 'chat', 32)), r.chat);
  }
});

test('per-sender key and salt follow the SFrame key schedule', async () => {
  for (const r of made.rooms) {
    const last = r.frames[r.frames.length - 1];
    const keys = await senderKeys(await hkdfKey(fromHex(r.media)), BigInt(last.kid));
    assert.equal(toHex(keys.salt), r.lastKid.salt);
    // The derived key is not extractable: prove it by what it opens.
    const probe = await crypto.subtle.encrypt({ name: 'AES-GCM', iv: new Uint8Array(12) },
                                              await aesKey(fromHex(r.lastKid.key)), new Uint8Array(5));
    const back = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: new Uint8Array(12) }, keys.key, probe);
    assert.equal(back.byteLength, 5);
  }
});

test('headers encode and decode in their shortest form', () => {
  const cases = [[0n, 0n, '00'], [7n, 7n, '77'], [8n, 0n, '8008'], [0n, 8n, '0808'],
    [0x1ffn, 0xaan, '9801ffaa'], [2n ** 64n - 1n, 2n ** 40n, 'fd' + 'ff'.repeat(8) + '010000000000']];
  for (const [kid, ctr, want] of cases) {
    const h = encodeHeader(kid, ctr);
    assert.equal(toHex(h), want, `kid ${kid} ctr ${ctr}`);
    assert.deepEqual(decodeHeader(h), { kid, counter: ctr, size: h.length });
    if (h.length > 1) assert.equal(decodeHeader(h.subarray(0, h.length - 1)), null);
  }
});

test('frames sealed by the reference open here; anything altered, cut, replayed or under another key does not', async () => {
  for (const r of made.rooms) {
    const base = await hkdfKey(fromHex(r.media));
    const other = new FrameOpener(await hkdfKey(fromHex(made.rooms.find((x) => x !== r).media)));
    for (const f of r.frames) {
      // The reference reuses KID and CTR across sizes: one receiver per frame.
      const opener = new FrameOpener(base);
      const sealed = fromHex(f.sealed);
      const clear = Math.min(f.clear, fromHex(f.plain).length);
      assert.deepEqual(await other.open(sealed, clear), { error: 'key' }, 'another key');
      const headerAt = clear;
      const flips = [0, headerAt, headerAt + 1, sealed.length - 1, Math.floor((headerAt + sealed.length) / 2)];
      for (const at of flips.filter((i) => i < sealed.length)) {
        const bad = sealed.slice();
        bad[at] ^= 0x01;
        const got = await opener.open(bad, clear);
        assert.ok(got.error, `byte ${at} flipped must not open`);
      }
      for (const cut of [1, 16, sealed.length - clear]) {
        assert.ok((await opener.open(sealed.subarray(0, sealed.length - cut), clear)).error, `cut ${cut}`);
      }
      const got = await opener.open(sealed, clear);
      assert.equal(toHex(got.data), f.plain);
      assert.equal(got.kid, BigInt(f.kid));
      assert.equal(got.counter, BigInt(f.ctr));
      assert.deepEqual(await opener.open(sealed, clear), { error: 'replay' });
    }
  }
});

test('the replay window refuses repeats and frames older than it holds', async () => {
  const r = made.rooms[0];
  const base = await hkdfKey(fromHex(r.media));
  const keys = await senderKeys(base, 42n);
  const opener = new FrameOpener(base);
  const frame = (c) => sealFrame(keys, c, new Uint8Array(40).fill(Number(c % 251n)), 3);
  const f = {};
  for (const c of [0, 1, 2, 5, 300, 301]) f[c] = await frame(BigInt(c));
  const steps = [[1, true], [0, true], [1, false], [5, true], [2, true], [300, true], [5, false],
    [0, false], [301, true], [300, false]];
  for (const [c, opens] of steps) {
    const got = await opener.open(f[c], 3);
    assert.equal(!got.error, opens, `counter ${c}`);
    if (!opens) assert.equal(got.error, 'replay');
  }
});

test('chat sealed by the reference opens here once, bound to its kind, sender and room', async () => {
  for (const r of made.rooms) {
    const key = await aesKey(fromHex(r.chat));
    const guard = new ReplayGuard();
    for (const c of r.chats) {
      const got = await openSealed(key, r.roomId, c.sender, c.kind, c.envelope);
      assert.deepEqual(got.value, c.value);
      assert.equal(got.counter, BigInt(c.counter));
      assert.equal(guard.take(c.sender, got.counter), true);
      assert.equal(guard.take(c.sender, got.counter), false, 'replayed');
      const otherKind = c.kind === 'chat' ? 'name' : 'chat';
      const mid = c.envelope.length >> 1;
      const tampered = c.envelope.slice(0, mid) + (c.envelope[mid] === 'A' ? 'B' : 'A') + c.envelope.slice(mid + 1);
      for (const [why, args] of [['other kind', [key, r.roomId, c.sender, otherKind, c.envelope]],
        ['other sender', [key, r.roomId, c.sender + '0', c.kind, c.envelope]],
        ['other room', [key, '0'.repeat(32), c.sender, c.kind, c.envelope]],
        ['wrong key', [await aesKey(new Uint8Array(32)), r.roomId, c.sender, c.kind, c.envelope]],
        ['tampered', [key, r.roomId, c.sender, c.kind, tampered]],
        ['cut', [key, r.roomId, c.sender, c.kind, c.envelope.slice(0, 30)]],
        ['not an envelope', [key, r.roomId, c.sender, c.kind, '{"text":"hi"}']]]) {
        assert.equal(await openSealed(...args), null, why);
      }
    }
  }
});

test('what this side seals, the reference opens', async () => {
  const out = { rooms: [] };
  for (const r of made.rooms) {
    const base = await hkdfKey(fromHex(r.media));
    const frames = [];
    for (const f of r.frames) {
      const keys = await senderKeys(base, BigInt(f.kid));
      const sealed = await sealFrame(keys, BigInt(f.ctr), fromHex(f.plain), f.clear);
      frames.push({ ...f, sealed: toHex(sealed), clear: Math.min(f.clear, fromHex(f.plain).length) });
    }
    const { chatKey } = await deriveRoomSecrets(r.passphrase, r.slug);
    const sealer = new Sealer(chatKey, r.roomId, 'abcdef0123456789');
    const chats = [];
    for (const [kind, value] of [['chat', { t: 'chat', text: 'hi ✓' }], ['name', { name: 'Bo' }]]) {
      const envelope = await sealer.seal(kind, value);
      const counter = Number(bytesUint(Buffer.from(envelope.slice(3, 14), 'base64url').subarray(0, 8)));
      chats.push({ kind, sender: 'abcdef0123456789', counter, value, envelope });
    }
    out.rooms.push({ media: r.media, chat: r.chat, roomId: r.roomId, frames, chats });
  }
  const dir = mkdtempSync(join(tmpdir(), 'roompage-'));
  try {
    writeFileSync(join(dir, 'sealed.json'), JSON.stringify(out));
    const res = JSON.parse(execFileSync(PYTHON, [VECTORS, 'check', join(dir, 'sealed.json')], { encoding: 'utf8' }));
    assert.equal(res.opened, out.rooms.reduce((n, r) => n + r.frames.length + r.chats.length, 0));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
