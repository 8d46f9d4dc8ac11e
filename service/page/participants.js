// Who is in the room, as far as this page can tell: names that opened under
// the chat key, the feed each one publishes, their tracks and how their frames
// decrypt. Keys are sender ids; anyone whose name does not open is kept apart
// under the server's id for them and counts as holding a different key.
export const STATUS = {
  self: "self",
  ok: "ok",
  connecting: "connecting",
  differentKey: "different-key",
  noCamera: "no-camera",
  cameraOff: "camera-off",
  stalled: "stalled",
};

// A picture that has not moved for this long is not shown as live: its
// sender's link is down or it is rejoining.
export const STALL_MS = 5000;

export class Participants {
  constructor() {
    this.entries = new Map();
  }

  entry(key) {
    let e = this.entries.get(key);
    if (!e) {
      e = { key, name: null, trusted: false, local: false, feedId: null, username: null,
            audio: null, video: null, cam: null, mic: null, frames: { ok: 0, failed: 0 }, lastFrameAt: 0, speaking: false };
      this.entries.set(key, e);
    }
    return e;
  }

  byFeed(feedId) {
    for (const e of this.entries.values()) if (e.feedId === feedId) return e;
    return null;
  }

  remove(key) {
    this.entries.delete(key);
  }

  // Forgets what came from the last connection: the next one lists everyone again.
  resetRemote() {
    for (const [key, e] of this.entries) if (!e.local) this.entries.delete(key);
  }

  status(e, now = Date.now()) {
    if (e.local) return STATUS.self;
    if (!e.trusted) return STATUS.differentKey;
    if (e.feedId === null) return STATUS.noCamera;
    if (e.frames.ok === 0 && e.frames.failed > 0) return STATUS.differentKey;
    if (e.frames.ok === 0) return STATUS.connecting;
    if (e.cam === false || !e.video) return STATUS.cameraOff;
    if (now - e.lastFrameAt > STALL_MS) return STATUS.stalled;
    return STATUS.ok;
  }

  // Frame counts per feed from the worker's tallies of one connection's receivers.
  applyFrames(tallies, tag, now = Date.now()) {
    for (const e of this.entries.values()) {
      if (e.local || e.feedId === null) continue;
      const prefix = `rx:${tag}:${e.feedId}:`;
      const frames = { ok: 0, failed: 0 };
      for (const [id, t] of Object.entries(tallies)) {
        if (!id.startsWith(prefix)) continue;
        frames.ok += t.ok;
        frames.failed += t.key + t.short + t.replay;
      }
      if (frames.ok > e.frames.ok) e.lastFrameAt = now;
      e.frames = frames;
    }
  }
}
