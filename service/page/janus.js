// Janus's JSON API over one WebSocket: requests matched to answers by
// transaction, everything else handed to `onEvent`. The connection counts as
// lost when the socket closes, a keepalive goes unanswered or Janus times the
// session out; `lost` then settles once with the reason.
const REQUEST_MS = 15000;
const KEEPALIVE_MS = 10000;

export class JanusError extends Error {
  constructor(code, reason) {
    super(reason);
    this.code = code;
  }
}

function transactionId() {
  return Array.from(crypto.getRandomValues(new Uint8Array(9)), (b) => b.toString(16).padStart(2, "0")).join("");
}

export class JanusConnection {
  constructor(url) {
    this.url = url;
    this.pending = new Map();
    this.onEvent = () => {};
    this.session = null;
    this.lost = new Promise((resolve) => { this.markLost = resolve; });
    this.closed = false;
  }

  open() {
    return new Promise((resolve, reject) => {
      const ws = this.ws = new WebSocket(this.url, "janus-protocol");
      ws.onopen = () => resolve();
      ws.onerror = () => reject(new Error("The room server cannot be reached."));
      ws.onclose = () => this.fail("closed");
      ws.onmessage = (e) => this.receive(e.data);
    });
  }

  fail(reason) {
    if (this.closed) return;
    this.closed = true;
    clearInterval(this.keepalive);
    for (const p of this.pending.values()) {
      clearTimeout(p.timer);
      p.reject(new Error("The connection to the room server dropped."));
    }
    this.pending.clear();
    this.markLost(reason);
    try { this.ws.close(); } catch { /* already closed */ }
  }

  receive(text) {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (msg.janus === "timeout") return this.fail("timeout");
    const p = msg.transaction && this.pending.get(msg.transaction);
    if (!p || (msg.janus === "ack" && p.waitEvent)) {
      if (msg.janus !== "ack") this.onEvent(msg);
      return;
    }
    this.pending.delete(msg.transaction);
    clearTimeout(p.timer);
    if (msg.janus === "error") return p.reject(new JanusError(msg.error?.code, msg.error?.reason || "refused"));
    const data = msg.plugindata?.data;
    if (data && (data.error_code || data.error)) return p.reject(new JanusError(data.error_code, data.error));
    p.resolve(msg);
  }

  request(body, waitEvent = false) {
    if (this.closed) return Promise.reject(new Error("The connection to the room server dropped."));
    const transaction = transactionId();
    const msg = { ...body, transaction };
    if (this.session !== null && !("session_id" in msg)) msg.session_id = this.session;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(transaction);
        reject(new Error("The room server did not answer."));
        this.fail("no answer");
      }, REQUEST_MS);
      this.pending.set(transaction, { resolve, reject, timer, waitEvent });
      this.ws.send(JSON.stringify(msg));
    });
  }

  async createSession() {
    this.session = (await this.request({ janus: "create" })).data.id;
    this.keepalive = setInterval(() => {
      this.request({ janus: "keepalive" }).catch(() => {});
    }, KEEPALIVE_MS);
  }

  async attach(plugin) {
    return (await this.request({ janus: "attach", plugin })).data.id;
  }

  // A plugin request; answers with the event carrying its result (and jsep).
  // `e2ee` marks a publisher's offer as encrypted (Janus reads it from the jsep).
  async message(handle, body, jsep, e2ee = false) {
    const msg = { janus: "message", handle_id: handle, body };
    if (jsep) msg.jsep = e2ee ? { type: jsep.type, sdp: jsep.sdp, e2ee: true } : { type: jsep.type, sdp: jsep.sdp };
    const reply = await this.request(msg, true);
    return { data: reply.plugindata?.data || {}, jsep: reply.jsep };
  }

  trickle(handle, candidate) {
    const c = candidate ? { candidate: candidate.candidate, sdpMid: candidate.sdpMid,
                            sdpMLineIndex: candidate.sdpMLineIndex } : { completed: true };
    this.request({ janus: "trickle", handle_id: handle, candidate: c }).catch(() => {});
  }

  close() {
    if (this.closed) return;
    if (this.session !== null && this.ws.readyState === WebSocket.OPEN) {
      this.ws.send(JSON.stringify({ janus: "destroy", session_id: this.session, transaction: transactionId() }));
    }
    this.fail("closed here");
  }
}

// Sends this connection's ICE candidates to Janus as they come.
export function trickleFrom(pc, janus, handle) {
  pc.onicecandidate = (e) => janus.trickle(handle, e.candidate);
}
