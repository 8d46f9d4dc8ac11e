// Every sender and receiver gets its frame transform here, before the
// description that would start media: a transform set later is bypassed.
export class FrameTransforms {
  constructor(worker, mediaKey) {
    this.worker = worker;
    this.mediaKey = mediaKey;
  }

  onSender(sender, kind, id) {
    sender.transform = new RTCRtpScriptTransform(this.worker, { side: "send", kind, id, key: this.mediaKey });
  }

  // Receivers of a connection that have none yet (call after each remote description).
  onReceivers(pc, idOf) {
    for (const t of pc.getTransceivers()) {
      const r = t.receiver;
      if (r && !r.transform) {
        r.transform = new RTCRtpScriptTransform(this.worker,
                                                { side: "receive", kind: r.track.kind, id: idOf(t), key: this.mediaKey });
      }
    }
  }
}
