// The publisher side: joins the VideoRoom (seeing who publishes, sending
// nothing yet) and, once there is a camera or microphone, publishes both
// kinds on one send-only connection; later device changes swap tracks
// without a new negotiation.
import { trickleFrom } from "./janus.js";

export class Publisher {
  constructor(janus, transforms, tag) {
    this.janus = janus;
    this.transforms = transforms;
    this.tag = tag;
    this.pc = null;
    this.senders = {};
  }

  async join(room, pin, display) {
    this.handle = await this.janus.attach("janus.plugin.videoroom");
    const { data } = await this.janus.message(this.handle, { request: "join", ptype: "publisher", room, pin, display });
    this.feedId = data.id;
    this.privateId = data.private_id;
    return data.publishers || [];
  }

  get publishing() {
    return this.pc !== null;
  }

  async publish(tracks, onFailed) {
    const pc = this.pc = new RTCPeerConnection({ iceServers: this.janus.iceServers || [] });
    pc.onconnectionstatechange = () => { if (pc.connectionState === "failed") onFailed("ice"); };
    trickleFrom(pc, this.janus, this.handle);
    for (const kind of ["audio", "video"]) {
      const t = pc.addTransceiver(tracks[kind] || kind, { direction: "sendonly" });
      this.senders[kind] = t.sender;
      this.transforms.onSender(t.sender, kind, `tx:${this.tag}:${kind}`);
    }
    await pc.setLocalDescription(await pc.createOffer());
    const { jsep } = await this.janus.message(this.handle, { request: "publish", e2ee: true, audio: true, video: true },
                                              pc.localDescription, true);
    await pc.setRemoteDescription(jsep);
  }

  async replace(kind, track) {
    if (this.senders[kind]) await this.senders[kind].replaceTrack(track);
  }

  async audioLevel() {
    if (!this.pc) return 0;
    const stats = await this.pc.getStats().catch(() => new Map());
    for (const r of stats.values()) if (r.type === "media-source" && r.kind === "audio") return r.audioLevel || 0;
    return 0;
  }

  close() {
    if (this.pc) this.pc.close();
  }
}
