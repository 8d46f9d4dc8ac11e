// Counters already accepted from one sender: anything seen, or older than the
// window, is refused. Only authenticated counters go in.
const DEFAULT_SIZE = 128;

export class ReplayWindow {
  constructor(size = DEFAULT_SIZE) {
    this.size = size;
    this.seen = new Uint8Array(size);
    this.top = -1n;
  }

  slot(counter) {
    return Number(counter % BigInt(this.size));
  }

  fresh(counter) {
    if (counter > this.top) return true;
    if (this.top - counter >= BigInt(this.size)) return false;
    return this.seen[this.slot(counter)] === 0;
  }

  // True when the counter was fresh and is now taken.
  take(counter) {
    if (!this.fresh(counter)) return false;
    if (counter > this.top) {
      const gap = counter - this.top;
      const clear = gap > BigInt(this.size) ? this.size : Number(gap);
      for (let i = 1; i <= clear; i++) this.seen[this.slot(this.top + BigInt(i))] = 0;
      this.top = counter;
    }
    this.seen[this.slot(counter)] = 1;
    return true;
  }
}
