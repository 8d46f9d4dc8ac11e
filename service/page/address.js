// The room's address: slug from the path, tier from the query, passphrase from
// the #key= fragment (read once, then wiped from the address bar and history).

export const PASSPHRASE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
const PASSPHRASE_LENGTH = 24;
const SLUG = /^[a-z0-9_](?:[a-z0-9_-]{1,46}[a-z0-9_])$/;
const TIERS = ["basic", "extra", "circle", "reserved"];
const ROOM_PATH = "/murkhalls/";

export const validSlug = (slug) => SLUG.test(slug);
export const normalizeTier = (tier) => (TIERS.includes(tier) ? tier : "basic");

export function validPassphrase(text) {
  return typeof text === "string" && text.length === PASSPHRASE_LENGTH &&
    [...text].every((c) => PASSPHRASE_ALPHABET.includes(c));
}

function passphraseFrom(hash) {
  if (!hash.startsWith("#key=")) return null;
  try {
    return decodeURIComponent(hash.slice(5));
  } catch {
    return "";
  }
}

// { base, slug, tier, passphrase, problem }: base is everything before /murkhalls/.
export function readRoomAddress(loc) {
  const at = loc.pathname.lastIndexOf(ROOM_PATH);
  const slug = at < 0 ? "" : loc.pathname.slice(at + ROOM_PATH.length);
  const tier = normalizeTier(new URLSearchParams(loc.search).get("tier"));
  const passphrase = passphraseFrom(loc.hash);
  const base = loc.origin + (at < 0 ? "" : loc.pathname.slice(0, at));
  let problem = null;
  if (!validSlug(slug)) problem = "This address does not name a room.";
  else if (passphrase === null) problem = "This address has no room key. Open the full invite, with its #key= part.";
  else if (!validPassphrase(passphrase)) problem = "The room key in this address is not valid. Ask for the invite again.";
  return { base, slug, tier, passphrase: problem ? null : passphrase, problem };
}

// Leaves the address as path and query: the key stays in memory only.
export function dropFragment(loc, hist) {
  if (loc.hash) hist.replaceState(null, "", loc.pathname + loc.search);
}

export function inviteAddress({ base, slug, tier }, passphrase) {
  return `${base}${ROOM_PATH}${slug}?tier=${tier}#key=${passphrase}`;
}
