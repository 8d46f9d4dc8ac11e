// The chat list and its input. Messages live in this list only: nothing is
// kept once the window closes.
const MAX_SHOWN = 500;
export const MAX_TEXT = 2000;

export class ChatView {
  constructor(list, form, input, onSend) {
    this.list = list;
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      const text = input.value.trim();
      if (!text) return;
      input.value = "";
      onSend(text.slice(0, MAX_TEXT));
    });
  }

  add(kind, who, text) {
    const li = document.createElement("li");
    li.className = kind;
    if (who) {
      const b = document.createElement("b");
      b.textContent = who;
      li.append(b, " ");
    }
    li.append(text);
    this.list.append(li);
    while (this.list.children.length > MAX_SHOWN) this.list.firstElementChild.remove();
    this.list.scrollTop = this.list.scrollHeight;
  }
}
