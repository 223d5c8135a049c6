// The help overlay (F1): every key in force with what it does, made from the
// keys the page looks up (the defaults with the user's own over them) so that
// it can never disagree with them.

import { type KeyBinding, type KeyGroup, displayCombination, takenByInputMethod } from "../model/keymap";
import { byId, element } from "./dom";

export class HelpOverlay {
  private overlay: HTMLElement | null = null;

  constructor(
    private readonly groups: () => readonly KeyGroup[],
    private readonly labelOf: (command: string) => string,
  ) {}

  isOpen(): boolean {
    return this.overlay !== null;
  }

  toggle(): void {
    if (this.overlay) this.close();
    else this.open();
  }

  close(): void {
    this.overlay?.remove();
    this.overlay = null;
  }

  private open(): void {
    const sections = this.groups().map((group) =>
      element("section", {}, [
        element("h3", { text: group.title }),
        element(
          "table",
          {},
          group.bindings.map((binding) =>
            element("tr", {}, [
              element("th", { text: keysText(binding) }),
              element("td", { text: this.labelOf(binding.command) }),
            ]),
          ),
        ),
      ]),
    );
    const close = element("button", { text: "閉じる (Esc)" });
    close.type = "button";
    close.addEventListener("click", () => this.close());
    const panel = element("div", { className: "help-panel" }, [
      element("div", { className: "help-title" }, [element("h2", { text: "キー操作" }), close]),
      element("p", {
        className: "hint",
        text:
          "どのキーもテキスト入力中に使えます（入力欄の外と書いたものを除く）。日本語の変換中はキー操作は働きません。" +
          "⚠ は日本語入力（IME）が使うことのあるキーです。働かないときは同じ行のほかのキーを使ってください。" +
          "キーは「キー設定」で変えられます。",
      }),
      element("div", { className: "help-groups" }, sections),
    ]);
    this.overlay = element("div", { className: "backdrop help" }, [panel]);
    this.overlay.id = "help-overlay";
    this.overlay.addEventListener("mousedown", (event) => {
      if (event.target === this.overlay) this.close();
    });
    byId("modal-root").append(this.overlay);
    close.focus();
  }
}

/** A row's keys: "Ctrl+Space⚠ / Alt+P", "（なし）" when the user took them all away. */
function keysText(binding: KeyBinding): string {
  if (binding.keys.length === 0) return "（なし）";
  const keys = binding.keys.map((keys) => displayCombination(keys) + (takenByInputMethod(keys) ? "⚠" : "")).join(" / ");
  return keys + (binding.outsideText ? "（入力欄の外）" : "");
}
