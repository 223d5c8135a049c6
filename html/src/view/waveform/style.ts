// How the waveform looks: its colours (as CSS colours for the canvas and as
// ImageData pixels for the wave layer), the canvas settings, and the ruler's
// height that the pointer needs too.

/** Height of the time ruler at the top of the detail view, CSS pixels. */
export const rulerHeight = 20;

export const colours = {
  background: "#101114",
  ruler: "#1a1c21",
  rulerText: "#9aa1ae",
  tick: "#3a3f4a",
  wave: "#4fb0c6",
  waveLoading: "#2c3b44",
  centreLine: "#262a31",
  cueBorder: "rgba(120, 165, 255, 0.55)",
  cueSelectedBorder: "#8db4ff",
  startEdge: "#5fcf8a",
  endEdge: "#ff8a80",
  label: "#e4e6eb",
  labelMuted: "#aeb6c4",
  playhead: "#ffc43d",
  snap: "#ffffff",
  message: "#9aa1ae",
  overviewBar: "#3f7f90",
  overviewCue: "rgba(120, 165, 255, 0.75)",
  overviewRange: "rgba(255, 255, 255, 0.12)",
  overviewRangeBorder: "rgba(255, 255, 255, 0.45)",
};

/** A colour as one little-endian RGBA pixel of ImageData. */
function rgba(hex: string, alpha = 1, over = "#101114"): number {
  const parse = (h: string) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
  const [r, g, b] = parse(hex);
  const [br, bg, bb] = parse(over);
  const mix = (c: number, d: number) => Math.round(c * alpha + d * (1 - alpha));
  return ((255 << 24) | (mix(b!, bb!) << 16) | (mix(g!, bg!) << 8) | mix(r!, br!)) >>> 0;
}

export const pixel = {
  background: rgba(colours.background),
  cue: rgba("#4f8cff", 0.16),
  cueOverlap: rgba("#4f8cff", 0.26),
  cueSelected: rgba("#4f8cff", 0.34),
  wave: rgba(colours.wave),
  // The sound inside a region takes the region's tint, so that regions show over loud passages too.
  waveInCue: rgba("#6fb7f0"),
  waveInSelected: rgba("#a9cdff"),
  waveLoading: rgba(colours.waveLoading),
  centreLine: rgba("#2a2f38"),
};

/**
 * How every canvas here is made. They are drawn with the page's own pixel
 * code and small images, so they are kept in memory rather than on the
 * graphics card: writing pixels is then a copy, and no canvas needs a GPU
 * surface of its own. Under a software GL (no graphics card) the first draw
 * on a GPU canvas took 100 to 250 ms.
 */
export const canvasOptions: CanvasRenderingContext2DSettings = { alpha: false, willReadFrequently: true };
