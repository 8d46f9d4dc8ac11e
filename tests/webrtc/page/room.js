// Reference video room: joins the Janus VideoRoom named after the slug,
// publishes the camera on one connection, subscribes to every other publisher
// on its own connection, and seals every media frame with AES-GCM under a key
// derived from the #key= fragment. It reports what it sees to /report once a
// second; the key never leaves this page.
"use strict";

const LIFETIME_MS = 120000; // the page hangs up by itself after this
const REPORT_MS = 1000;
const GATHER_MS = 5000;

const slug = decodeURIComponent(location.pathname.replace(/^\/murkhalls\//, ""));
const query = new URLSearchParams(location.search);
const peer = query.get("peer") || "peer-" + Math.random().toString(36).slice(2, 8);
const passphrase = location.hash.startsWith("#key=")
  ? decodeURIComponent(location.hash.slice(5)) : null;

const worker = new Worker("/assets/frame_crypto.js");
let transformCounts = {};
worker.onmessage = (e) => { transformCounts = e.data; };

const status = { peer, slug, state: "starting", errors: [], sent: {}, remotes: {} };
const remoteVideos = {}; // display name -> { video, pc, painted, mediaTime }
let sendPc = null;

function setState(state) {
  status.state = state;
  document.getElementById("state").textContent = state;
}

async function deriveFrameKey(secret, room) {
  const enc = new TextEncoder();
  const material = await crypto.subtle.importKey("raw", enc.encode(secret), "HKDF", false,
                                                 ["deriveKey"]);
  return crypto.subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: enc.encode("murkhalls room " + room),
      info: enc.encode("media frames") },
    material, { name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
}

// Minimal Janus client over its HTTP API with long polling.
class Janus {
  constructor(base) {
    this.base = base;
    this.waiters = [];
    this.listeners = [];
    this.closed = false;
  }

  async post(path, body) {
    body.transaction = Math.random().toString(36).slice(2);
    const res = await fetch(this.base + path, { method: "POST", body: JSON.stringify(body) });
    const reply = await res.json();
    if (reply.janus === "error") throw new Error("janus: " + reply.error.reason);
    return reply;
  }

  async connect() {
    this.session = (await this.post("", { janus: "create" })).data.id;
    this.poll();
    this.keepalive = setInterval(() => this.post("/" + this.session, { janus: "keepalive" })
      .catch(() => {}), 10000);
  }

  async poll() {
    while (!this.closed) {
      try {
        const res = await fetch(`${this.base}/${this.session}?maxev=10&rid=${Date.now()}`);
        for (const ev of [].concat(await res.json())) this.dispatch(ev);
      } catch (e) {
        if (!this.closed) status.errors.push("poll: " + e);
        await new Promise((r) => setTimeout(r, 500));
      }
    }
  }

  dispatch(ev) {
    if (ev.janus !== "event") return;
    const i = this.waiters.findIndex((w) => w.handle === ev.sender && w.match(ev));
    if (i >= 0) {
      this.waiters.splice(i, 1)[0].resolve(ev);
      return;
    }
    for (const listen of this.listeners) listen(ev);
  }

  waitEvent(handle, match, timeoutMs = 15000) {
    return new Promise((resolve, reject) => {
      const waiter = { handle, match, resolve };
      this.waiters.push(waiter);
      setTimeout(() => {
        const i = this.waiters.indexOf(waiter);
        if (i >= 0) {
          this.waiters.splice(i, 1);
          reject(new Error("janus: no answer in time"));
        }
      }, timeoutMs);
    });
  }

  async attach() {
    const reply = await this.post("/" + this.session,
                                  { janus: "attach", plugin: "janus.plugin.videoroom" });
    return reply.data.id;
  }

  // Sends a plugin request; asynchronous ones answer with an event matched by `answer`.
  async message(handle, body, jsep, answer) {
    const waiting = answer ? this.waitEvent(handle, answer) : null;
    const msg = { janus: "message", body };
    if (jsep) msg.jsep = jsep;
    const reply = await this.post(`/${this.session}/${handle}`, msg);
    if (waiting) return waiting;
    return reply.plugindata.data;
  }

  close() {
    this.closed = true;
    clearInterval(this.keepalive);
    if (this.session) this.post("/" + this.session, { janus: "destroy" }).catch(() => {});
  }
}

// Matches the event answering a request: an error, or what `wanted` accepts.
function answeredBy(wanted) {
  return (ev) => {
    const data = (ev.plugindata && ev.plugindata.data) || {};
    return !!data.error || wanted(data, ev);
  };
}

function videoroomData(ev) {
  const data = ev.plugindata && ev.plugindata.data;
  if (data && data.error) throw new Error("videoroom: " + data.error);
  return data;
}

// Non-trickle: the description is sent once every candidate is in it.
async function gathered(pc) {
  if (pc.iceGatheringState !== "complete") {
    await new Promise((resolve) => {
      const done = () => { if (pc.iceGatheringState === "complete") resolve(); };
      pc.addEventListener("icegatheringstatechange", done);
      setTimeout(resolve, GATHER_MS);
    });
  }
  return { type: pc.localDescription.type, sdp: pc.localDescription.sdp };
}

function transform(side, key, id) {
  return new RTCRtpScriptTransform(worker, { side, key, id });
}

async function ensureRoom(janus, handle) {
  const data = await janus.message(handle, { request: "create", room: slug, publishers: 10,
                                             videocodec: "vp8", audiocodec: "opus",
                                             bitrate: 512000, fir_freq: 2 });
  if (data.error_code && data.error_code !== 427) throw new Error("create: " + data.error);
}

async function publish(janus, key) {
  const handle = await janus.attach();
  await ensureRoom(janus, handle);
  const joined = videoroomData(await janus.message(
    handle, { request: "join", ptype: "publisher", room: slug, display: peer }, null,
    answeredBy((data) => data.videoroom === "joined")));
  const stream = await navigator.mediaDevices.getUserMedia(
    { audio: true, video: { width: 640, height: 360, frameRate: 15 } });
  document.getElementById("local").srcObject = stream;
  const pc = sendPc = new RTCPeerConnection({ iceServers: [] });
  for (const track of stream.getTracks()) {
    const { sender } = pc.addTransceiver(track, { direction: "sendonly", streams: [stream] });
    // Before the offer: one set after it never sees a frame, and they go out in the clear.
    sender.transform = transform("send", key, "send-" + track.kind);
  }
  await pc.setLocalDescription(await pc.createOffer());
  const offer = await gathered(pc);
  const ev = await janus.message(handle, { request: "publish", audio: true, video: true },
                                 offer, answeredBy((data, e) => !!e.jsep));
  videoroomData(ev);
  await pc.setRemoteDescription(ev.jsep);
  return { joined, pc };
}

async function subscribe(janus, key, feed) {
  const name = feed.display || String(feed.id);
  if (remoteVideos[name] || name === peer) return;
  const entry = remoteVideos[name] = { painted: 0, mediaTime: 0, pc: null,
                                       video: document.createElement("video") };
  // Muted, so it may play without a user gesture; audio is counted, not played.
  entry.video.muted = true;
  entry.video.autoplay = true;
  entry.video.playsInline = true;
  document.getElementById("videos").append(entry.video);
  const countPaint = (now, meta) => {
    entry.painted++;
    entry.mediaTime = meta.mediaTime;
    entry.video.requestVideoFrameCallback(countPaint);
  };
  entry.video.requestVideoFrameCallback(countPaint);

  const handle = await janus.attach();
  const ev = await janus.message(
    handle, { request: "join", ptype: "subscriber", room: slug, streams: [{ feed: feed.id }] },
    null, answeredBy((data, e) => !!e.jsep));
  videoroomData(ev);
  const pc = entry.pc = new RTCPeerConnection({ iceServers: [] });
  pc.ontrack = (e) => {
    // Set during setRemoteDescription, before any frame arrives.
    e.receiver.transform = transform("receive", key, `recv-${name}-${e.track.kind}`);
    if (e.track.kind !== "video") return;
    // Video alone in its element, so its clock does not wait on an audio output.
    entry.video.srcObject = new MediaStream([e.track]);
    entry.video.play().catch((err) => status.errors.push("play: " + err));
  };
  await pc.setRemoteDescription(ev.jsep);
  await pc.setLocalDescription(await pc.createAnswer());
  const localAnswer = await gathered(pc);
  videoroomData(await janus.message(handle, { request: "start" }, localAnswer,
                                    answeredBy((data) => !!data.started)));
}

// "local address:port -> remote address:port protocol" of the pair ICE chose.
function route(stats) {
  for (const r of stats.values()) {
    if (r.type === "transport" && r.selectedCandidatePairId) {
      const pair = stats.get(r.selectedCandidatePairId);
      const local = stats.get(pair.localCandidateId);
      const remote = stats.get(pair.remoteCandidateId);
      return `${local.address}:${local.port} -> ${remote.address}:${remote.port} ${local.protocol}`;
    }
  }
  return null;
}

async function remoteStats(name, entry) {
  const s = { painted: entry.painted, mediaTime: entry.mediaTime,
              currentTime: entry.video.currentTime, paused: entry.video.paused,
              readyState: entry.video.readyState,
              width: entry.video.videoWidth, height: entry.video.videoHeight,
              framesDecoded: 0, framesReceived: 0,
              ice: entry.pc ? entry.pc.iceConnectionState : "new", frames: {} };
  if (entry.pc) {
    const stats = await entry.pc.getStats();
    s.route = route(stats);
    for (const r of stats.values()) {
      if (r.type === "inbound-rtp" && r.kind === "video") {
        s.framesDecoded += r.framesDecoded || 0;
        s.framesReceived += r.framesReceived || 0;
      }
    }
  }
  for (const kind of ["video", "audio"]) {
    const c = transformCounts[`recv-${name}-${kind}`];
    if (c) s.frames[kind] = { received: c.received, decrypted: c.decrypted, failed: c.failed };
  }
  return s;
}

async function report() {
  if (sendPc) status.sendRoute = route(await sendPc.getStats());
  for (const kind of ["video", "audio"]) {
    const c = transformCounts["send-" + kind];
    if (c) status.sent[kind] = c.encrypted;
  }
  for (const [name, entry] of Object.entries(remoteVideos)) {
    status.remotes[name] = await remoteStats(name, entry);
  }
  status.at = Date.now();
  await fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" },
                           body: JSON.stringify(status) }).catch(() => {});
}

function follow(janus, key, feeds) {
  for (const feed of feeds || []) {
    subscribe(janus, key, feed).catch((e) => status.errors.push("subscribe: " + e));
  }
}

async function main() {
  document.getElementById("slug").textContent = slug;
  document.getElementById("me").textContent = peer;
  const reporter = setInterval(report, REPORT_MS);
  if (!passphrase) {
    setState("no key in the address");
    return;
  }
  const key = await deriveFrameKey(passphrase, slug);
  const janus = new Janus(JANUS_URL);
  setTimeout(() => {
    janus.close();
    for (const entry of Object.values(remoteVideos)) if (entry.pc) entry.pc.close();
    clearInterval(reporter);
    setState("hung up");
    report();
  }, LIFETIME_MS);
  await janus.connect();
  // Listening before joining: a publisher announced meanwhile is not missed.
  janus.listeners.push((ev) => {
    const data = ev.plugindata && ev.plugindata.data;
    if (data && data.publishers) follow(janus, key, data.publishers);
  });
  const { joined } = await publish(janus, key);
  status.feed = joined.id;
  follow(janus, key, joined.publishers);
  setState("in room");
}

main().catch((e) => {
  status.errors.push(String(e));
  setState("failed: " + e);
});
