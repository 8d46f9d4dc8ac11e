// The room page: reads the key from the address once and wipes it there,
// derives what it needs, and keeps one call going (reconnecting by itself)
// until the person leaves.
import { dropFragment, inviteAddress, readRoomAddress } from "./address.js";
import { deriveRoomSecrets, keyFingerprint, signalBucket } from "./keys.js";
import { ReplayGuard, Sealer, openSealed } from "./chat_seal.js";
import { FrameTransforms } from "./transforms.js";
import { Call } from "./call.js";
import { Participants } from "./participants.js";
import { GridView } from "./grid_view.js";
import { ChatView } from "./chat_view.js";
import { LockView } from "./lock_view.js";
import { listDevices, openDevice, openDevices, openScreen } from "./local_media.js";
import { hex } from "./bytes.js";

const address = readRoomAddress(location);
dropFragment(location, history);

const STATS_MS = 500;
const SPEAKING_LEVEL = 0.04;
const MAX_NAME = 40;
const RETRY_MS = [1000, 2000, 4000, 8000, 10000];
const $ = (id) => document.getElementById(id);

function showNotice(text) {
  $("notice").textContent = text || "";
  $("notice").hidden = !text;
}

function showConnection(state, text) {
  $("connection").dataset.state = state;
  $("connection").textContent = text;
}

const readable = (e) => (e && e.message) || "Something went wrong.";

async function loadConfig() {
  const res = await fetch("config.json", { cache: "no-store", credentials: "omit" });
  if (!res.ok) throw new Error("The room server did not give its settings.");
  const config = await res.json();
  if (typeof config.fingerprintLabel !== "string") throw new Error("The room server's settings are incomplete.");
  return { label: config.fingerprintLabel, iceServers: Array.isArray(config.iceServers) ? config.iceServers : [] };
}

class RoomPage {
  constructor(passphrase, secrets, config) {
    this.passphrase = passphrase;
    this.secrets = secrets;
    this.config = config;
    this.sender = hex(crypto.getRandomValues(new Uint8Array(8)));
    this.sealer = new Sealer(secrets.chatKey, secrets.roomId, this.sender);
    this.replays = new ReplayGuard();
    this.participants = new Participants();
    this.me = this.participants.entry(this.sender);
    Object.assign(this.me, { local: true, trusted: true, name: "Guest " + (1000 + (crypto.getRandomValues(new Uint16Array(1))[0] % 9000)) });
    this.tracks = { audio: null, video: null };
    this.screen = null;
    this.worker = new Worker("assets/media_worker.js", { type: "module", name: "frames" });
    this.worker.onmessage = (e) => this.onFrameStats(e.data);
    this.transforms = new FrameTransforms(this.worker, secrets.mediaKey);
    this.grid = new GridView($("grid"), () => { $("soundButton").hidden = false; });
    this.chat = new ChatView($("chatList"), $("chatForm"), $("chatInput"), (text) => this.sendChat(text));
    this.lock = new LockView($("lock"), $("lockDetail"));
    this.generation = 0;
    this.left = false;
    this.call = null;
    this.tallies = {};
    this.active = null;
  }

  // --- names, chat and state, all sealed ---

  async sealedName() {
    return this.sealer.seal("name", { name: this.me.name });
  }

  async openName(sender, envelope) {
    const opened = await openSealed(this.secrets.chatKey, this.secrets.roomId, sender, "name", envelope);
    if (!opened || typeof opened.value.name !== "string") return null;
    return opened.value.name.slice(0, MAX_NAME);
  }

  async addRosterMember(username, display) {
    if (typeof username !== "string" || username === this.sender) return;
    const name = await this.openName(username, display);
    const e = this.participants.entry(name === null ? "user:" + username : username);
    e.username = username;
    if (name !== null) Object.assign(e, { name, trusted: true });
    else this.lock.update({ messages: 1 });
    this.render();
  }

  removeRosterMember(username) {
    for (const key of [username, "user:" + username]) {
      const e = this.participants.entries.get(key);
      if (e && e.feedId === null) this.participants.remove(key);
      else if (e) e.username = null;
    }
    this.render();
  }

  async addPublishers(list) {
    for (const p of list) {
      if (!p || p.id === undefined || p.id === this.call?.publisher?.feedId) continue;
      const display = typeof p.display === "string" ? p.display : "";
      const dot = display.indexOf(".");
      const sender = dot > 0 ? display.slice(0, dot) : "";
      const name = sender ? await this.openName(sender, display.slice(dot + 1)) : null;
      if (sender === this.sender) continue;
      let e;
      if (name === null) {
        // Kept under the id its chat entry has too, so one stranger is one tile.
        e = this.participants.entry(sender ? "user:" + sender : "feed:" + p.id);
        this.lock.update({ messages: 1 });
      } else {
        e = this.participants.entry(sender);
        Object.assign(e, { name, trusted: true });
        this.participants.remove("user:" + sender);
      }
      e.feedId = p.id;
      this.render();
      const call = this.call;
      call.subscribe(p.id).catch(() => { if (call === this.call) call.fail("subscribe"); });
    }
  }

  dropPublisher(feedId) {
    this.call?.unsubscribe(feedId);
    const e = this.participants.byFeed(feedId);
    if (e) {
      Object.assign(e, { feedId: null, audio: null, video: null, frames: { ok: 0, failed: 0 } });
      if (!e.trusted || e.username === null) this.participants.remove(e.key);
    }
    this.render();
  }

  async onChatText(from, text) {
    const opened = await openSealed(this.secrets.chatKey, this.secrets.roomId, from, "chat", text);
    if (!opened) {
      this.lock.update({ messages: 1 });
      this.chat.add("problem", "", "A message could not be decrypted: its sender has a different key.");
      return;
    }
    if (!this.replays.take(from, opened.counter)) return; // a replay: shown once already
    const e = this.participants.entries.get(from);
    const value = opened.value;
    if (value.t === "chat" && typeof value.text === "string") {
      this.chat.add("message", (e && e.name) || "Someone", value.text);
    } else if (value.t === "state" && e) {
      if (typeof value.name === "string" && value.name) e.name = value.name.slice(0, MAX_NAME);
      e.cam = value.cam === true;
      e.mic = value.mic === true;
      this.render();
    }
  }

  async sendSealed(value) {
    const chat = this.call?.chat;
    if (!chat || !chat.dc || chat.dc.readyState !== "open") throw new Error("Not connected.");
    await chat.send(await this.sealer.seal("chat", value));
  }

  sendChat(text) {
    this.sendSealed({ t: "chat", text })
      .then(() => this.chat.add("mine", this.me.name + ":", text))
      .catch(() => this.chat.add("problem", "", "Not sent: the room is reconnecting."));
  }

  sendState() {
    this.me.cam = !!this.tracks.video || !!this.screen;
    this.me.mic = !!this.tracks.audio && this.tracks.audio.enabled;
    this.sendSealed({ t: "state", name: this.me.name, cam: this.me.cam, mic: this.me.mic }).catch(() => {});
  }

  // --- media ---

  onFrameStats(tallies) {
    this.tallies = tallies;
    this.participants.applyFrames(tallies, this.generation);
    let failed = 0;
    const cost = { send: [0, 0], receive: [0, 0] };
    for (const t of Object.values(tallies)) {
      if (t.side === "receive") failed += t.key + t.short + t.replay;
      cost[t.side][0] += t.busyMs;
      cost[t.side][1] += t.frames;
    }
    this.lock.update({ frames: failed });
    const per = ([ms, n]) => (n ? (ms / n).toFixed(3) + " ms" : "–");
    $("cost").textContent = `${per(cost.send)} per frame sent (${cost.send[1]}), ` +
      `${per(cost.receive)} per frame received (${cost.receive[1]})`;
    this.render();
  }

  outgoingVideo() {
    return this.screen || this.tracks.video;
  }

  async publishOrReplace(kind) {
    const track = kind === "video" ? this.outgoingVideo() : this.tracks[kind];
    this.me[kind] = track;
    const call = this.call;
    if (call?.publisher) {
      if (call.publisher.publishing) await call.publisher.replace(kind, track);
      else if (track) await this.publish(call);
    }
    this.sendState();
    this.render();
  }

  async publish(call) {
    try {
      await call.publish({ audio: this.tracks.audio, video: this.outgoingVideo() });
    } catch (e) {
      if (e.code === 432) showNotice("The room has no free camera places: you are watching and listening only.");
      else throw e;
    }
  }

  async toggle(kind) {
    const track = this.tracks[kind];
    if (kind === "audio" && track) {
      track.enabled = !track.enabled;
    } else if (track) {
      track.stop();
      this.tracks[kind] = null;
    } else {
      const opened = await openDevice(kind, $(kind === "audio" ? "micSelect" : "camSelect").value || undefined);
      if (opened.problem) return showNotice(opened.problem);
      this.tracks[kind] = opened.track;
      showNotice("");
      await this.refreshDevices();
    }
    await this.publishOrReplace(kind);
    this.showButtons();
  }

  async pickDevice(kind, deviceId) {
    const opened = await openDevice(kind, deviceId);
    if (opened.problem) return showNotice(opened.problem);
    const old = this.tracks[kind];
    if (old) {
      opened.track.enabled = old.enabled;
      old.stop();
    }
    this.tracks[kind] = opened.track;
    await this.publishOrReplace(kind);
    this.showButtons();
  }

  async toggleScreen() {
    if (this.screen) {
      this.screen.stop();
      this.screen = null;
    } else {
      const shared = await openScreen();
      if (shared.problem) showNotice(shared.problem);
      if (!shared.track) return;
      this.screen = shared.track;
      shared.track.addEventListener("ended", () => { if (this.screen === shared.track) this.toggleScreen(); });
    }
    await this.publishOrReplace("video");
    this.showButtons();
  }

  async refreshDevices() {
    const devices = await listDevices();
    for (const [kind, id] of [["audio", "micSelect"], ["video", "camSelect"]]) {
      const select = $(id);
      const current = this.tracks[kind]?.getSettings().deviceId;
      select.replaceChildren(...devices[kind].map((d) => new Option(d.label, d.id, false, d.id === current)));
      select.disabled = devices[kind].length === 0;
    }
  }

  showButtons() {
    const mic = !!this.tracks.audio && this.tracks.audio.enabled;
    $("micButton").setAttribute("aria-pressed", String(mic));
    $("micButton").textContent = mic ? "Mute" : "Unmute";
    $("camButton").setAttribute("aria-pressed", String(!!this.tracks.video));
    $("camButton").textContent = this.tracks.video ? "Camera off" : "Camera on";
    $("screenButton").setAttribute("aria-pressed", String(!!this.screen));
    $("screenButton").textContent = this.screen ? "Stop sharing" : "Share screen";
  }

  async watchSpeakers() {
    const call = this.call;
    if (!call) return;
    const levels = await call.audioLevels();
    let best = null;
    let loudest = SPEAKING_LEVEL;
    for (const [feed, level] of levels) {
      if (level <= loudest) continue;
      const e = feed === "self" ? (this.me.mic ? this.me : null) : this.participants.byFeed(feed);
      if (e && (e.local || this.participants.status(e) !== "different-key")) {
        best = e.key;
        loudest = level;
      }
    }
    if (best !== null) this.active = best;
    this.render();
  }

  render() {
    this.grid.render(this.participants, this.active);
  }

  // --- the call ---

  async connectOnce(attempt) {
    // TURN credentials expire: every call after the first asks for fresh ones.
    if (this.generation > 0) this.config = { ...this.config, iceServers: (await loadConfig()).iceServers };
    this.generation++;
    this.worker.postMessage("forget");
    const url = `${location.protocol === "https:" ? "wss:" : "ws:"}//${location.host}` +
      `${new URL("signal/" + signalBucket(this.secrets.roomId), location.href).pathname}?tier=${address.tier}`;
    const call = this.call = new Call({ url, iceServers: this.config.iceServers, secrets: this.secrets,
                                        sender: this.sender, transforms: this.transforms, tag: this.generation,
                                        events: {
                                          onPublishers: (list) => this.addPublishers(list),
                                          onGone: (feed) => this.dropPublisher(feed),
                                          onTalking: (feed, on) => {
                                            const e = this.participants.byFeed(feed);
                                            if (e && on) this.active = e.key;
                                          },
                                          onRemoteTrack: (feed, kind, track) => {
                                            const e = this.participants.byFeed(feed);
                                            if (e) e[kind] = track;
                                            this.render();
                                          },
                                          onChat: (from, text) => this.onChatText(from, text),
                                          onRoster: async (list) => { for (const p of list) await this.addRosterMember(p.username, p.display); },
                                          onRosterJoin: (u, d) => this.addRosterMember(u, d).then(() => this.sendState()),
                                          onRosterLeave: (u) => this.removeRosterMember(u),
                                        } });
    showConnection(attempt ? "reconnecting" : "connecting", attempt ? "Reconnecting…" : "Connecting…");
    const name = await this.sealedName();
    await Promise.race([
      call.start({ videoDisplay: `${this.sender}.${name}`, chatDisplay: name, tracks: {} }),
      call.lost.then((why) => { throw new Error(why === "closed" ? "The room server closed the connection." : "The connection dropped."); }),
    ]);
    if (this.tracks.audio || this.outgoingVideo()) await this.publish(call);
    showConnection("connected", "Connected");
    this.sendState();
    return call.lost;
  }

  async stayConnected() {
    let attempt = 0;
    while (!this.left) {
      try {
        await this.connectOnce(attempt);
        attempt = 1;
      } catch (e) {
        showNotice((e.code === 403 ? "The room server refused: " : "Could not join yet: ") + readable(e));
        attempt++;
      }
      this.call?.close();
      this.participants.resetRemote();
      this.render();
      if (this.left) break;
      showConnection("reconnecting", "Reconnecting…");
      await new Promise((r) => setTimeout(r, RETRY_MS[Math.min(attempt, RETRY_MS.length) - 1] || 1000));
    }
  }

  leave() {
    this.left = true;
    this.call?.close();
    this.call = null;
    for (const t of [this.tracks.audio, this.tracks.video, this.screen]) t?.stop();
    this.tracks = { audio: null, video: null };
    this.screen = null;
    this.me.audio = this.me.video = null;
    this.participants.resetRemote();
    this.render();
    showConnection("left", "You left the room");
    $("leaveButton").hidden = true;
    $("rejoinButton").hidden = false;
    this.showButtons();
  }

  async join() {
    this.left = false;
    $("leaveButton").hidden = false;
    $("rejoinButton").hidden = true;
    const opened = await openDevices();
    Object.assign(this.tracks, { audio: opened.audio, video: opened.video });
    Object.assign(this.me, { audio: opened.audio, video: opened.video, cam: !!opened.video, mic: !!opened.audio });
    if (!opened.audio && !opened.video) {
      showNotice(`${opened.problems.join(" ")} You are in the room to watch and listen only.`.trim());
    } else if (opened.problems.length) {
      showNotice(opened.problems.join(" "));
    }
    await this.refreshDevices();
    this.showButtons();
    this.render();
    this.stayConnected();
  }

  wire() {
    $("micButton").addEventListener("click", () => this.toggle("audio"));
    $("camButton").addEventListener("click", () => this.toggle("video"));
    $("micSelect").addEventListener("change", (e) => this.pickDevice("audio", e.target.value));
    $("camSelect").addEventListener("change", (e) => this.pickDevice("video", e.target.value));
    $("screenButton").addEventListener("click", () => this.toggleScreen());
    $("leaveButton").addEventListener("click", () => this.leave());
    $("rejoinButton").addEventListener("click", () => this.join());
    $("soundButton").addEventListener("click", () => {
      for (const a of document.querySelectorAll("audio")) a.play().catch(() => {});
      $("soundButton").hidden = true;
    });
    $("inviteButton").addEventListener("click", () => {
      navigator.clipboard.writeText(inviteAddress(address, this.passphrase))
        .then(() => showNotice("Invite copied. It holds the room's key: send it only to people you want in this room."))
        .catch(() => showNotice("The browser did not let the page copy the invite."));
    });
    $("nameInput").value = this.me.name;
    $("nameInput").addEventListener("change", (e) => {
      const name = e.target.value.trim().slice(0, MAX_NAME);
      if (!name) return;
      this.me.name = name;
      this.sendState();
      this.render();
    });
    setInterval(() => this.watchSpeakers().catch(() => {}), STATS_MS);
    window.addEventListener("pagehide", () => this.call?.close());
  }
}

async function main() {
  $("roomName").textContent = address.slug ? "Room " + address.slug : "Murkhalls room";
  if (address.problem) {
    showConnection("failed", "Not connected");
    showNotice(address.problem);
    return;
  }
  const config = await loadConfig();
  const secrets = await deriveRoomSecrets(address.passphrase, address.slug);
  $("fingerprint").textContent = await keyFingerprint(config.label, address.slug, address.passphrase);
  if (typeof RTCRtpScriptTransform === "undefined") {
    showConnection("failed", "Not connected");
    showNotice("This browser cannot encrypt video end to end (no encoded transforms): the room stays closed.");
    return;
  }
  const page = new RoomPage(address.passphrase, secrets, config);
  page.wire();
  await page.join();
}

main().catch((e) => {
  showConnection("failed", "Not connected");
  showNotice(readable(e));
});
