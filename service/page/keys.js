// What the page derives from the room's passphrase. The server learns only the
// room id and the join secret, both one-way from the key; the media and chat
// keys never leave this browser.
import { base64url, hex, utf8 } from "./bytes.js";

const SALT_PREFIX = "murkhalls/v1/";
const FINGERPRINT_BYTES = 6;

// HKDF-SHA-256 bytes for one purpose of the room's key.
export async function deriveBytes(passphrase, slug, info, size) {
  const material = await crypto.subtle.importKey("raw", utf8(passphrase), "HKDF", false,
                                                 ["deriveBits", "deriveKey"]);
  const bits = await crypto.subtle.deriveBits(
    { name: "HKDF", hash: "SHA-256", salt: utf8(SALT_PREFIX + slug), info: utf8(info) },
    material, size * 8);
  return new Uint8Array(bits);
}

async function mediaBaseKey(passphrase, slug) {
  const raw = await deriveBytes(passphrase, slug, "media", 16);
  try {
    // Non-extractable: the worker derives each sender's key from it, nothing reads it back.
    return await crypto.subtle.importKey("raw", raw, "HKDF", false, ["deriveBits", "deriveKey"]);
  } finally {
    raw.fill(0);
  }
}

async function chatKey(passphrase, slug) {
  const raw = await deriveBytes(passphrase, slug, "chat", 32);
  try {
    return await crypto.subtle.importKey("raw", raw, "AES-GCM", false, ["encrypt", "decrypt"]);
  } finally {
    raw.fill(0);
  }
}

export async function deriveRoomSecrets(passphrase, slug) {
  return {
    roomId: hex(await deriveBytes(passphrase, slug, "room id", 16)),
    pin: base64url(await deriveBytes(passphrase, slug, "join secret", 16)),
    mediaKey: await mediaBaseKey(passphrase, slug),
    chatKey: await chatKey(passphrase, slug),
  };
}

// The launcher's fingerprint: SHA-256(label + slug + ":" + passphrase), first
// six bytes as upper-case hex pairs joined by "-".
export async function keyFingerprint(label, slug, passphrase) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256",
                                                           utf8(label + slug + ":" + passphrase)));
  return Array.from(digest.subarray(0, FINGERPRINT_BYTES),
                    (b) => b.toString(16).toUpperCase().padStart(2, "0")).join("-");
}

// The Janus WebSocket path names the room's bucket so a balancer can keep a room on one host.
export const signalBucket = (roomId) => roomId.slice(0, 4);
