// Encoded-transform worker: AES-GCM on every media frame, one transform per
// sender or receiver. A sent frame becomes
//   clear header | ciphertext and tag | 12-byte IV
// The clear header is the VP8 payload header (10 bytes on key frames, 3 on
// delta frames; 1 byte of an Opus frame), also bound in as associated data, so
// the SFU can still tell key frames while the picture stays sealed.
// A frame that fails to decrypt is dropped, so a wrong key decodes nothing.
"use strict";

const IV_BYTES = 12;
const TAG_BYTES = 16;
const counts = {};

function clearBytes(frame) {
  if (!("type" in frame)) return 1; // audio
  return frame.type === "key" ? 10 : 3;
}

async function encrypt(key, frame, tally) {
  const data = new Uint8Array(frame.data);
  if (data.length === 0) return true; // nothing to seal
  const n = Math.min(clearBytes(frame), data.length);
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const sealed = new Uint8Array(await crypto.subtle.encrypt(
    { name: "AES-GCM", iv, additionalData: data.subarray(0, n) }, key, data.subarray(n)));
  const out = new Uint8Array(n + sealed.length + IV_BYTES);
  out.set(data.subarray(0, n));
  out.set(sealed, n);
  out.set(iv, n + sealed.length);
  frame.data = out.buffer;
  tally.encrypted++;
  return true;
}

async function decrypt(key, frame, tally) {
  const data = new Uint8Array(frame.data);
  if (data.length === 0) return true;
  tally.received++;
  const n = clearBytes(frame);
  if (data.length < n + TAG_BYTES + IV_BYTES) {
    tally.failed++;
    return false;
  }
  try {
    const plain = await crypto.subtle.decrypt(
      { name: "AES-GCM", iv: data.subarray(data.length - IV_BYTES),
        additionalData: data.subarray(0, n) },
      key, data.subarray(n, data.length - IV_BYTES));
    const out = new Uint8Array(n + plain.byteLength);
    out.set(data.subarray(0, n));
    out.set(new Uint8Array(plain), n);
    frame.data = out.buffer;
    tally.decrypted++;
    return true;
  } catch (e) {
    tally.failed++;
    return false;
  }
}

onrtctransform = (event) => {
  const { readable, writable, options } = event.transformer;
  const { side, key, id } = options;
  const tally = counts[id] = { side, encrypted: 0, received: 0, decrypted: 0, failed: 0 };
  const step = side === "send" ? encrypt : decrypt;
  readable.pipeThrough(new TransformStream({
    async transform(frame, controller) {
      if (await step(key, frame, tally)) controller.enqueue(frame);
    },
  })).pipeTo(writable);
};

setInterval(() => postMessage(counts), 250);
