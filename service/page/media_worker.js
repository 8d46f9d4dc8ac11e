// Encoded-transform worker: seals every frame a sender sends and opens every
// frame a receiver gets (sframe.js). A frame that does not open is dropped, so
// a wrong key shows nothing. Counts and the time spent per frame go back to
// the page twice a second.
import { FrameOpener, clearByteCount, randomKid, sealFrame, senderKeys } from "./sframe.js";

const REPORT_MS = 500;
const tallies = {};
let changed = false;

function newTally(side, kind) {
  return { side, kind, frames: 0, ok: 0, short: 0, key: 0, replay: 0, busyMs: 0 };
}

function sealer(baseKey, kind) {
  const keys = senderKeys(baseKey, randomKid());
  let counter = 0n;
  return async (frame, tally) => {
    const data = new Uint8Array(frame.data);
    if (data.length === 0) return true;
    frame.data = (await sealFrame(await keys, counter++, data,
                                  clearByteCount(kind, frame.type))).buffer;
    tally.ok++;
    return true;
  };
}

function opener(baseKey, kind) {
  const frames = new FrameOpener(baseKey);
  return async (frame, tally) => {
    const data = new Uint8Array(frame.data);
    if (data.length === 0) return true;
    const result = await frames.open(data, clearByteCount(kind, frame.type));
    if (result.error) {
      tally[result.error]++;
      return false;
    }
    frame.data = result.data.buffer;
    tally.ok++;
    return true;
  };
}

self.onrtctransform = (event) => {
  const { readable, writable, options } = event.transformer;
  const { side, kind, id, key } = options;
  const tally = tallies[id] = newTally(side, kind);
  const step = side === "send" ? sealer(key, kind) : opener(key, kind);
  readable.pipeThrough(new TransformStream({
    async transform(frame, controller) {
      const start = performance.now();
      tally.frames++;
      const keep = await step(frame, tally);
      tally.busyMs += performance.now() - start;
      changed = true;
      if (keep) controller.enqueue(frame);
    },
  })).pipeTo(writable).catch(() => {});
};

self.onmessage = (event) => {
  if (event.data === "forget") {
    for (const id of Object.keys(tallies)) delete tallies[id];
  }
};

setInterval(() => {
  if (!changed) return;
  changed = false;
  self.postMessage(tallies);
}, REPORT_MS);
