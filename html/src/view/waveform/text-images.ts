// Text drawn into small images and kept: the ruler's labels and the cue
// labels of the detail view.

import { displayText } from "../../model/display-text";
import type { Cue } from "../../model/document";
import { canvasOptions, colours } from "./style";

/**
 * Text drawn once into small images and reused: the canvas draws an image
 * far faster than it lays out text, and the same labels come back frame
 * after frame.
 */
export class TextImages {
  private readonly ruler = new Map<string, HTMLCanvasElement>();
  private readonly labels = new WeakMap<Cue, { key: string; image: HTMLCanvasElement }>();

  private render(parts: { text: string; font: string; colour: string; y: number }[], dpr: number, height: number): HTMLCanvasElement {
    const canvas = document.createElement("canvas");
    const ctx = canvas.getContext("2d", { ...canvasOptions, alpha: true })!;
    let width = 1;
    for (const part of parts) {
      ctx.font = part.font;
      width = Math.max(width, Math.ceil(ctx.measureText(part.text).width) + 2);
    }
    // Sizing the canvas resets its context's state (font, transform).
    canvas.width = Math.ceil(width * dpr);
    canvas.height = Math.ceil(height * dpr);
    ctx.scale(dpr, dpr);
    ctx.textBaseline = "top";
    for (const part of parts) {
      ctx.font = part.font;
      ctx.fillStyle = part.colour;
      ctx.fillText(part.text, 0, part.y);
    }
    return canvas;
  }

  rulerLabel(text: string, dpr: number): HTMLCanvasElement {
    const key = `${text}@${dpr}`;
    let image = this.ruler.get(key);
    if (!image) {
      if (this.ruler.size > 2000) this.ruler.clear();
      image = this.render([{ text, font: "11px 'DejaVu Sans Mono', monospace", colour: colours.rulerText, y: 0 }], dpr, 14);
      this.ruler.set(key, image);
    }
    return image;
  }

  /** "number" over the first line of the cue's text as shown. */
  cueLabel(cue: Cue, number: number, selected: boolean, dpr: number): HTMLCanvasElement {
    const key = `${number}|${selected}|${dpr}`;
    const cached = this.labels.get(cue);
    if (cached && cached.key === key) return cached.image;
    const line = displayText(cue.text).split("\n", 1)[0] ?? "";
    const font = "12px 'Noto Sans CJK JP', sans-serif";
    const image = this.render(
      [
        { text: String(number), font, colour: selected ? colours.label : colours.labelMuted, y: 1 },
        { text: line, font, colour: colours.label, y: 16 },
      ],
      dpr,
      32,
    );
    this.labels.set(cue, { key, image });
    return image;
  }
}
