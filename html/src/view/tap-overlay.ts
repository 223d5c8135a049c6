// The panel of tap timing under the player: the next cue to time in large
// type (marked while its key is held), the one or two after it greyed, the
// playback rate and the mode's keys. Text goes in as text, never as markup.

import type { TapPanelView, TapScreen } from "../app/tap-mode";
import { tapRates } from "../model/tap";
import { byId, element, showChildren, showText } from "./dom";

const rateKeys = [...tapRates].map(([key, rate]) => `${key}: ${rate}×`).join("　");

export class TapOverlay implements TapScreen {
  private readonly root = byId("tap-overlay");
  private readonly status = element("div", { className: "tap-status" });
  private readonly current = element("div", { className: "tap-current" });
  private readonly following = element("div", { className: "tap-following" });
  private readonly hint = element("div", {
    className: "tap-hint",
    text: `Space を押している間が表示時間　Backspace: 取り消し　${rateKeys}　Esc: 終了`,
  });
  private readonly toggle = byId("tap-toggle");

  constructor() {
    this.root.replaceChildren(this.status, this.current, this.following, this.hint);
  }

  /** Typed keys would go to a field or press a button: the list takes the focus. */
  focusList(): void {
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused !== document.body) focused.blur();
    document.getElementById("cue-list")?.focus();
  }

  render(view: TapPanelView): void {
    this.root.hidden = !view.active;
    this.toggle.classList.toggle("active", view.active);
    if (!view.active) return;
    showText(this.status, `タップ入力中　残り ${view.remaining} 件　速度 ${view.rate}×`);
    const [next, ...after] = view.upcoming;
    showText(this.current, next ? next.text : "");
    this.current.classList.toggle("holding", view.holding);
    showChildren(this.following, after.map((cue) => cue.key).join(" ") + "|" + after.map((cue) => cue.text).join("\u0000"), () =>
      after.map((cue) => element("div", { className: "tap-next", text: cue.text })),
    );
  }
}
