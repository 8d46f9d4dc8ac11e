// SFrame (RFC 9605) frames with AES_128_GCM_SHA256_128 for media the SFU relays:
//   codec bytes left clear | SFrame header (KID, CTR) | ciphertext and tag
// The clear codec bytes (what the SFU reads to find key frames) and the header
// are the associated data, so neither can be changed unnoticed.
import { bytesUint, concat, uintBytes, utf8 } from "./bytes.js";
import { ReplayWindow } from "./replay_window.js";

export const CIPHER_SUITE = 0x0004;
const KEY_BITS = 128;
const NONCE_BYTES = 12;
const TAG_BYTES = 16;
const VP8_KEY_CLEAR = 10;
const VP8_DELTA_CLEAR = 3;
const OPUS_CLEAR = 1;
const MAX_KIDS = 16;

// Codec bytes the SFU needs: the VP8 payload header, the Opus TOC byte.
export function clearByteCount(kind, frameType) {
  if (kind === "audio") return OPUS_CLEAR;
  return frameType === "key" ? VP8_KEY_CLEAR : VP8_DELTA_CLEAR;
}

function label(what, kid) {
  return concat(utf8(`SFrame 1.0 Secret ${what} `), uintBytes(kid, 8), uintBytes(CIPHER_SUITE, 2));
}

const hkdf = (info) => ({ name: "HKDF", hash: "SHA-256", salt: new Uint8Array(0), info });

// RFC 9605 section 4.4.2: sframe_key and sframe_salt of one KID from the base key.
export async function senderKeys(baseKey, kid) {
  const key = await crypto.subtle.deriveKey(hkdf(label("key", kid)), baseKey,
                                            { name: "AES-GCM", length: KEY_BITS }, false,
                                            ["encrypt", "decrypt"]);
  const salt = new Uint8Array(await crypto.subtle.deriveBits(hkdf(label("salt", kid)), baseKey,
                                                             NONCE_BYTES * 8));
  return { kid, key, salt };
}

// Shortest big-endian form of a value (at least one byte).
function minimalBytes(value) {
  let size = 1;
  while (size < 8 && value >> BigInt(8 * size) !== 0n) size++;
  return uintBytes(value, size);
}

// Config byte |X|K K K|Y|C C C| then the long KID, then the long CTR.
export function encodeHeader(kid, counter) {
  const parts = [];
  let config = 0;
  if (kid < 8n) {
    config |= Number(kid) << 4;
  } else {
    const k = minimalBytes(kid);
    config |= 0x80 | ((k.length - 1) << 4);
    parts.push(k);
  }
  if (counter < 8n) {
    config |= Number(counter);
  } else {
    const c = minimalBytes(counter);
    config |= 0x08 | (c.length - 1);
    parts.push(c);
  }
  return concat(Uint8Array.of(config), ...parts);
}

// { kid, counter, size } or null when the bytes cannot hold a header.
export function decodeHeader(bytes) {
  if (bytes.length < 1) return null;
  const config = bytes[0];
  let at = 1;
  let kid = BigInt((config >> 4) & 0x7);
  if (config & 0x80) {
    const n = ((config >> 4) & 0x7) + 1;
    if (bytes.length < at + n) return null;
    kid = bytesUint(bytes.subarray(at, at + n));
    at += n;
  }
  let counter = BigInt(config & 0x7);
  if (config & 0x08) {
    const n = (config & 0x7) + 1;
    if (bytes.length < at + n) return null;
    counter = bytesUint(bytes.subarray(at, at + n));
    at += n;
  }
  return { kid, counter, size: at };
}

export function frameNonce(salt, counter) {
  const nonce = salt.slice();
  const c = uintBytes(counter, NONCE_BYTES);
  for (let i = 0; i < NONCE_BYTES; i++) nonce[i] ^= c[i];
  return nonce;
}

export async function sealFrame(keys, counter, data, clearCount) {
  const n = Math.min(clearCount, data.length);
  const clear = data.subarray(0, n);
  const header = encodeHeader(keys.kid, counter);
  const sealed = await crypto.subtle.encrypt(
    { name: "AES-GCM", iv: frameNonce(keys.salt, counter), additionalData: concat(header, clear),
      tagLength: TAG_BYTES * 8 },
    keys.key, data.subarray(n));
  return concat(clear, header, new Uint8Array(sealed));
}

// Opens frames of any sender under one base key; remembers each KID's keys
// and counters. open() answers { data } or { error: "short"|"key"|"replay" }.
export class FrameOpener {
  constructor(baseKey) {
    this.baseKey = baseKey;
    this.senders = new Map();
  }

  async sender(kid) {
    let s = this.senders.get(kid);
    if (!s) {
      if (this.senders.size >= MAX_KIDS) this.senders.delete(this.senders.keys().next().value);
      s = { keys: senderKeys(this.baseKey, kid), window: new ReplayWindow() };
      this.senders.set(kid, s);
    }
    return { keys: await s.keys, window: s.window };
  }

  async open(data, clearCount) {
    const clear = data.subarray(0, clearCount);
    const header = data.length > clearCount ? decodeHeader(data.subarray(clearCount)) : null;
    if (!header || data.length < clearCount + header.size + TAG_BYTES) return { error: "short" };
    const { keys, window } = await this.sender(header.kid);
    if (!window.fresh(header.counter)) return { error: "replay" };
    const body = clearCount + header.size;
    let plain;
    try {
      plain = await crypto.subtle.decrypt(
        { name: "AES-GCM", iv: frameNonce(keys.salt, header.counter),
          additionalData: concat(data.subarray(clearCount, body), clear), tagLength: TAG_BYTES * 8 },
        keys.key, data.subarray(body));
    } catch {
      return { error: "key" };
    }
    if (!window.take(header.counter)) return { error: "replay" };
    return { data: concat(clear, new Uint8Array(plain)), kid: header.kid, counter: header.counter };
  }
}

export function randomKid() {
  return crypto.getRandomValues(new BigUint64Array(1))[0];
}
