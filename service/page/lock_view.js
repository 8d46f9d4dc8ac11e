// The lock: "end-to-end encrypted" until any frame or message fails to open,
// then a warning that stays for the rest of the visit.
export class LockView {
  constructor(el, detail) {
    this.el = el;
    this.detail = detail;
    this.frames = 0;
    this.messages = 0;
    this.show();
  }

  update({ frames, messages }) {
    this.frames = Math.max(this.frames, frames ?? 0);
    this.messages += messages ?? 0;
    this.show();
  }

  show() {
    const broken = this.frames > 0 || this.messages > 0;
    this.el.dataset.state = broken ? "warning" : "secure";
    this.el.textContent = broken ? "⚠ Not everything here decrypts" : "End-to-end encrypted";
    this.detail.textContent = broken
      ? `${this.frames} media frames and ${this.messages} messages did not decrypt with this room's key. ` +
        "Someone here has a different key, or something altered them: compare key fingerprints."
      : "Video, sound, chat and names are encrypted in this browser with the room's key; the server cannot read them.";
  }
}
