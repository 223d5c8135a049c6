// The cover shown while a video opens. Its spinner turns in steps, from a
// timer, rather than as a CSS animation: a running animation has the engine
// composite the whole window at every display frame. Without a GPU that took
// about half a core for as long as the back end decoded the sound, and on a
// two-core machine the decode got a third less of the processor. Eight
// steps a second look much the same at a fraction of the cost.

import { byId } from "./dom";

/** Spokes of the spinner, and so degrees per step. */
const spokes = 8;
const stepMs = 125;

export class BusyCover {
  private readonly root = byId("busy");
  private readonly spinner = byId("busy-spinner");
  private readonly message = byId("busy-message");
  private timer = 0;
  private step = 0;

  constructor() {
    for (let i = 0; i < spokes; i++) {
      const spoke = document.createElement("i");
      spoke.style.transform = `rotate(${(i * 360) / spokes}deg)`;
      spoke.style.opacity = String(0.2 + (0.8 * i) / (spokes - 1));
      this.spinner.append(spoke);
    }
  }

  show(message: string): void {
    this.message.textContent = message;
    this.root.hidden = false;
    if (this.timer === 0) this.timer = window.setInterval(() => this.turn(), stepMs);
  }

  /**
   * Stops the turning but keeps the cover: the page's thread has the opened
   * video to lay out, and the frames a turn would ask for are better spent
   * on what comes next.
   */
  settle(): void {
    window.clearInterval(this.timer);
    this.timer = 0;
  }

  hide(): void {
    this.settle();
    this.root.hidden = true;
  }

  private turn(): void {
    this.step = (this.step + 1) % spokes;
    this.spinner.style.transform = `rotate(${(this.step * 360) / spokes}deg)`;
  }
}
