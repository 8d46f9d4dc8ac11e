// The TextRoom on a data channel to Janus: join, roster, messages. Janus
// relays the text as it is given; everything sent here is already sealed.
const OPEN_MS = 15000;
const LABEL = "JanusDataChannel";

export class ChatChannel {
  constructor(janus, handlers) {
    this.janus = janus;
    this.handlers = handlers; // onMessage(from, text), onJoin(username, display), onLeave(username)
    this.pending = new Map();
    this.next = 0;
  }

  async open(onFailed) {
    this.handle = await this.janus.attach("janus.plugin.textroom");
    const { jsep } = await this.janus.message(this.handle, { request: "setup" });
    const pc = this.pc = new RTCPeerConnection({ iceServers: this.janus.iceServers || [] });
    pc.onconnectionstatechange = () => { if (pc.connectionState === "failed") onFailed("ice"); };
    pc.onicecandidate = (e) => this.janus.trickle(this.handle, e.candidate);
    await pc.setRemoteDescription(jsep);
    this.dc = pc.createDataChannel(LABEL, { ordered: true });
    pc.ondatachannel = (e) => this.listen(e.channel);
    this.listen(this.dc);
    await pc.setLocalDescription(await pc.createAnswer());
    await this.janus.message(this.handle, { request: "ack" }, pc.localDescription);
    await new Promise((resolve, reject) => {
      if (this.dc.readyState === "open") return resolve();
      const timer = setTimeout(() => reject(new Error("The chat channel did not open.")), OPEN_MS);
      this.dc.addEventListener("open", () => { clearTimeout(timer); resolve(); }, { once: true });
    });
  }

  listen(channel) {
    channel.onmessage = (e) => this.receive(e.data);
  }

  receive(text) {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    const p = msg.transaction && this.pending.get(msg.transaction);
    if (p) {
      this.pending.delete(msg.transaction);
      clearTimeout(p.timer);
      if (msg.textroom === "error") p.reject(new Error(msg.error || "The chat room refused."));
      else p.resolve(msg);
      return;
    }
    if (msg.textroom === "message" && typeof msg.from === "string") this.handlers.onMessage(msg.from, msg.text);
    else if (msg.textroom === "join") this.handlers.onJoin(msg.username, msg.display);
    else if (msg.textroom === "leave") this.handlers.onLeave(msg.username);
  }

  request(body) {
    const transaction = "c" + (this.next++);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(transaction);
        reject(new Error("The chat room did not answer."));
      }, OPEN_MS);
      this.pending.set(transaction, { resolve, reject, timer });
      this.dc.send(JSON.stringify({ ...body, transaction }));
    });
  }

  async join(room, pin, username, display) {
    this.room = room;
    const reply = await this.request({ textroom: "join", room, pin, username, display });
    return reply.participants || [];
  }

  send(text) {
    return this.request({ textroom: "message", room: this.room, text, ack: true });
  }

  close() {
    for (const p of this.pending.values()) clearTimeout(p.timer);
    this.pending.clear();
    if (this.pc) this.pc.close();
  }
}
