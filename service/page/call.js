// One connection to the room: a Janus session with the publisher handle, the
// chat channel and one subscriber per remote publisher. Any loss (socket,
// session timeout, ICE failure, hangup) settles `lost` once; the page then
// builds a new Call.
import { JanusConnection } from "./janus.js";
import { Publisher } from "./publisher.js";
import { Subscriber } from "./subscriber.js";
import { ChatChannel } from "./chat_channel.js";

export class Call {
  constructor({ url, iceServers, secrets, sender, transforms, tag, events }) {
    Object.assign(this, { secrets, sender, transforms, tag, events });
    this.janus = new JanusConnection(url);
    this.janus.iceServers = iceServers;
    this.subscribers = new Map();
    this.lost = new Promise((resolve) => { this.fail = resolve; });
    this.janus.lost.then((why) => this.fail(why));
  }

  async start({ videoDisplay, chatDisplay, tracks }) {
    const { roomId, pin } = this.secrets;
    this.janus.onEvent = (msg) => this.event(msg);
    await this.janus.open();
    await this.janus.createSession();
    this.publisher = new Publisher(this.janus, this.transforms, this.tag);
    const publishers = await this.publisher.join(roomId, pin, videoDisplay);
    this.chat = new ChatChannel(this.janus, {
      onMessage: (from, text) => this.events.onChat(from, text),
      onJoin: (username, display) => this.events.onRosterJoin(username, display),
      onLeave: (username) => this.events.onRosterLeave(username),
    });
    await this.chat.open(this.fail);
    this.events.onRoster(await this.chat.join(roomId, pin, this.sender, chatDisplay));
    this.events.onPublishers(publishers);
    if (tracks.audio || tracks.video) await this.publish(tracks);
  }

  async publish(tracks) {
    if (!this.publisher.publishing) await this.publisher.publish(tracks, this.fail);
  }

  event(msg) {
    const data = msg.plugindata?.data;
    if (msg.janus === "hangup" && (msg.sender === this.publisher?.handle || msg.sender === this.chat?.handle)) {
      this.fail("hangup");
      return;
    }
    if (!data || msg.sender !== this.publisher?.handle) return;
    if (Array.isArray(data.publishers)) this.events.onPublishers(data.publishers);
    for (const gone of [data.unpublished, data.leaving]) {
      if (gone !== undefined && gone !== "ok") this.events.onGone(gone);
    }
    if (data.videoroom === "talking" || data.videoroom === "stopped-talking") {
      this.events.onTalking(data.id, data.videoroom === "talking");
    }
  }

  async subscribe(feedId) {
    if (this.subscribers.has(feedId)) return;
    const sub = new Subscriber(this.janus, this.transforms, this.tag, feedId);
    this.subscribers.set(feedId, sub);
    await sub.start(this.secrets.roomId, this.secrets.pin, this.publisher.privateId,
                    (kind, track) => this.events.onRemoteTrack(feedId, kind, track), this.fail);
  }

  unsubscribe(feedId) {
    const sub = this.subscribers.get(feedId);
    if (!sub) return;
    this.subscribers.delete(feedId);
    sub.close();
  }

  async audioLevels() {
    const levels = new Map();
    if (this.publisher) levels.set("self", await this.publisher.audioLevel());
    for (const [feedId, sub] of this.subscribers) levels.set(feedId, await sub.audioLevel());
    return levels;
  }

  close() {
    for (const sub of this.subscribers.values()) sub.close();
    this.subscribers.clear();
    this.publisher?.close();
    this.chat?.close();
    this.janus.close();
  }
}
