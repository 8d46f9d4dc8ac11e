// Chat messages and display names sealed under the room's chat key
// (AES-256-GCM, random nonce), bound to their kind, the room, the sender and
// the sender's counter. The envelope is "v1." + base64url(counter | nonce | ciphertext).
import { base64url, concat, fromBase64url, fromUtf8, uintBytes, utf8, bytesUint } from "./bytes.js";
import { ReplayWindow } from "./replay_window.js";

const PREFIX = "v1.";
const COUNTER_BYTES = 8;
const NONCE_BYTES = 12;
const TAG_BYTES = 16;
const PAD_TO = 32; // hides the exact length of short texts and names
export const MAX_ENVELOPE = 8192;

function boundTo(kind, roomId, sender, counter) {
  return concat(utf8(`murkhalls/v1/${kind}\0${roomId}\0${sender}\0`), uintBytes(counter, COUNTER_BYTES));
}

function padded(value) {
  const json = JSON.stringify(value);
  return utf8(json + " ".repeat((PAD_TO - (utf8(json).length % PAD_TO)) % PAD_TO));
}

export class Sealer {
  constructor(key, roomId, sender) {
    this.key = key;
    this.roomId = roomId;
    this.sender = sender;
    this.counter = 0n;
  }

  async seal(kind, value) {
    const counter = this.counter++;
    const nonce = crypto.getRandomValues(new Uint8Array(NONCE_BYTES));
    const sealed = await crypto.subtle.encrypt(
      { name: "AES-GCM", iv: nonce, additionalData: boundTo(kind, this.roomId, this.sender, counter) },
      this.key, padded(value));
    return PREFIX + base64url(concat(uintBytes(counter, COUNTER_BYTES), nonce, new Uint8Array(sealed)));
  }
}

// { counter, value } or null when the envelope does not open for this kind and sender.
export async function openSealed(key, roomId, sender, kind, envelope) {
  if (typeof envelope !== "string" || !envelope.startsWith(PREFIX) || envelope.length > MAX_ENVELOPE) {
    return null;
  }
  const bytes = fromBase64url(envelope.slice(PREFIX.length));
  if (!bytes || bytes.length < COUNTER_BYTES + NONCE_BYTES + TAG_BYTES) return null;
  const counter = bytesUint(bytes.subarray(0, COUNTER_BYTES));
  try {
    const plain = await crypto.subtle.decrypt(
      { name: "AES-GCM", iv: bytes.subarray(COUNTER_BYTES, COUNTER_BYTES + NONCE_BYTES),
        additionalData: boundTo(kind, roomId, sender, counter) },
      key, bytes.subarray(COUNTER_BYTES + NONCE_BYTES));
    return { counter, value: JSON.parse(fromUtf8(new Uint8Array(plain))) };
  } catch {
    return null;
  }
}

// Per sender, each chat counter is taken once.
export class ReplayGuard {
  constructor() {
    this.senders = new Map();
  }

  take(sender, counter) {
    let w = this.senders.get(sender);
    if (!w) this.senders.set(sender, (w = new ReplayWindow()));
    return w.take(counter);
  }
}
