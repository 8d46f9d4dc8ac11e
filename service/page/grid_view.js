// The tiles: one per participant, video when frames decrypt, otherwise the
// initial and what is going on ("Connecting…", "Different key", "No camera").
import { STATUS } from "./participants.js";

const LABELS = {
  [STATUS.self]: "",
  [STATUS.ok]: "",
  [STATUS.connecting]: "Connecting…",
  [STATUS.differentKey]: "Different key",
  [STATUS.noCamera]: "No camera",
  [STATUS.cameraOff]: "Camera off",
  [STATUS.stalled]: "Reconnecting…",
};

function element(tag, className) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  return el;
}

export class GridView {
  constructor(root, onSoundBlocked) {
    this.root = root;
    this.tiles = new Map();
    this.onSoundBlocked = onSoundBlocked;
  }

  tile(key) {
    let t = this.tiles.get(key);
    if (t) return t;
    t = { box: element("figure", "tile"), video: element("video"), audio: element("audio"),
          avatar: element("div", "avatar"), caption: element("figcaption"), name: element("span", "name"),
          badge: element("span", "badge") };
    t.video.autoplay = true;
    t.video.playsInline = true;
    t.video.muted = true;
    t.audio.autoplay = true;
    t.caption.append(t.name, t.badge);
    t.box.append(t.video, t.avatar, t.caption, t.audio);
    this.root.append(t.box);
    this.tiles.set(key, t);
    return t;
  }

  setTrack(mediaEl, track) {
    const current = mediaEl.srcObject && mediaEl.srcObject.getTracks()[0];
    if (current === track) return;
    mediaEl.srcObject = track ? new MediaStream([track]) : null;
    if (track) mediaEl.play().catch(() => { if (mediaEl.tagName === "AUDIO") this.onSoundBlocked(); });
  }

  render(participants, activeKey) {
    for (const [key, t] of this.tiles) {
      if (!participants.entries.has(key)) {
        t.box.remove();
        this.tiles.delete(key);
      }
    }
    for (const e of participants.entries.values()) {
      const t = this.tile(e.key);
      const status = participants.status(e);
      const showVideo = (status === STATUS.ok || (status === STATUS.self && e.video && e.cam !== false));
      this.setTrack(t.video, e.video);
      if (!e.local) this.setTrack(t.audio, status === STATUS.differentKey ? null : e.audio);
      t.box.dataset.status = status;
      t.box.dataset.speaking = String(e.key === activeKey);
      t.box.classList.toggle("has-video", !!showVideo);
      const name = e.local ? `${e.name} (you)` : (e.trusted ? e.name : "Unknown participant");
      t.name.textContent = name;
      t.avatar.textContent = (e.trusted || e.local ? (e.name || "?") : "?").slice(0, 1).toUpperCase();
      const muted = !e.local && e.mic === false ? "Muted" : "";
      t.badge.textContent = [LABELS[status], muted].filter(Boolean).join(" · ");
      t.badge.hidden = !t.badge.textContent;
    }
  }
}
