// One remote publisher's media on its own receive-only connection.
import { trickleFrom } from "./janus.js";

export class Subscriber {
  constructor(janus, transforms, tag, feedId) {
    this.janus = janus;
    this.transforms = transforms;
    this.tag = tag;
    this.feedId = feedId;
    this.pc = null;
    this.tracks = {};
  }

  transformId(kind) {
    return `rx:${this.tag}:${this.feedId}:${kind}`;
  }

  async start(room, pin, privateId, onTrack, onFailed) {
    this.handle = await this.janus.attach("janus.plugin.videoroom");
    const { jsep } = await this.janus.message(this.handle, { request: "join", ptype: "subscriber", room, pin,
                                                             private_id: privateId, streams: [{ feed: this.feedId }] });
    const pc = this.pc = new RTCPeerConnection({ iceServers: this.janus.iceServers || [] });
    pc.onconnectionstatechange = () => { if (pc.connectionState === "failed") onFailed("ice"); };
    pc.ontrack = (e) => {
      this.tracks[e.track.kind] = e.track;
      onTrack(e.track.kind, e.track);
    };
    trickleFrom(pc, this.janus, this.handle);
    await pc.setRemoteDescription(jsep);
    this.transforms.onReceivers(pc, (t) => this.transformId(t.receiver.track.kind));
    await pc.setLocalDescription(await pc.createAnswer());
    await this.janus.message(this.handle, { request: "start" }, pc.localDescription);
  }

  async audioLevel() {
    if (!this.pc) return 0;
    const stats = await this.pc.getStats().catch(() => new Map());
    for (const r of stats.values()) if (r.type === "inbound-rtp" && r.kind === "audio") return r.audioLevel || 0;
    return 0;
  }

  close() {
    if (this.pc) this.pc.close();
    this.janus.request({ janus: "detach", handle_id: this.handle }).catch(() => {});
  }
}
