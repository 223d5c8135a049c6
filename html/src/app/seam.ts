// window.mirelkaEditor: a read-only view of the editor and a few ways to
// drive it, for the end-to-end tests and for scripting. It goes through the
// same commands as the keys do.

import { problemsOf } from "../model/derived";
import { isDirty, selectedIndex } from "../model/state";
import type { Viewport } from "../model/timeline";
import type { Commands } from "./commands";
import type { Store } from "./store";

export interface EditorSnapshot {
  cues: { id: string; start: number; end: number; settings: string; text: string }[];
  selected: number | null;
  dirty: boolean;
  /** The playhead, seconds. */
  time: number;
  problems: { cue: number; kind: string }[];
  /** The cues without times, in script order. */
  untimed: { text: string }[];
  /** Whether tap timing is on. */
  tapping: boolean;
}

export interface EditorSeam {
  state(): EditorSnapshot;
  select(index: number | null): boolean;
  seek(seconds: number): Promise<void>;
  run(name: string): Promise<boolean>;
  commands(): string[];
  /** The window's questions before closing: how many the page was asked, and after how many of them the window's wait for the answer was over with the window kept. */
  closing(): { asked: number; waitsOver: number };
  /** What loading and rendering took, ms (page benchmark). */
  metrics(): Record<string, number>;
  waveform: {
    /** The detail view's window: left edge (s), seconds per CSS pixel, width (px), and where it lies on the page. */
    view(): { start: number; secondsPerPixel: number; width: number; left: number; top: number; height: number; rulerHeight: number };
    setView(start: number, secondsPerPixel: number): void;
    /** The sound as the page has it: decoded samples so far, expected total, whether the decode ended, the raw signal's URL, bytes held. */
    signal(): { state: string; available: number; total: number; rate: number; peak: number; complete: boolean; url: string; bytes: number; error: string | null };
    /** Forgets the repaint times measured so far. */
    resetRepaints(): void;
  };
  music: {
    state(): Record<string, unknown>;
    /** Starts the export as the button does; resolves with its reply. */
    export(): Promise<unknown>;
    cancel(): Promise<boolean>;
  };
}

declare global {
  interface Window {
    mirelkaEditor?: EditorSeam;
  }
}

/** What the seam reads and drives: the app's parts and, through main.ts, the views'. */
export interface SeamSources {
  readonly store: Store;
  readonly commands: Pick<Commands, "run" | "names" | "select">;
  readonly tap: { active(): boolean };
  readonly player: { seek(seconds: number): Promise<void> };
  readonly closeWatch: { readonly asked: number; readonly waitsOver: number };
  /** The load's timings, ms. */
  readonly metrics: { readonly replyToReady: number; readonly editableAt: number };
  readonly waveform: {
    /** The waveform's timings (ms) and sizes, by name. */
    readonly metrics: { readonly wholeSoundAt: number };
    viewport(): Viewport;
    setView(view: Viewport): void;
    detailBox(): { left: number; top: number; height: number; rulerHeight: number };
    signalFacts(): ReturnType<EditorSeam["waveform"]["signal"]>;
    resetRepaints(): void;
  };
  readonly music: {
    /** The music panel's timings (ms) and sizes, by name. */
    readonly metrics: object;
    snapshot(): Record<string, unknown>;
    exportVideo(): Promise<unknown>;
    cancel(): Promise<boolean>;
  };
}

const ms = (seconds: number) => Math.round(seconds * 1000) / 1000;

export function installSeam(app: SeamSources): void {
  const seam: EditorSeam = {
    state() {
      const state = app.store.state;
      return {
        cues: state.doc.cues.map((cue) => ({
          id: cue.id,
          start: ms(cue.start),
          end: ms(cue.end),
          settings: cue.settings,
          text: cue.text,
        })),
        selected: selectedIndex(state),
        dirty: isDirty(state),
        time: ms(state.playhead),
        problems: problemsOf(state).all.map((problem) => ({ cue: problem.cue, kind: problem.kind })),
        untimed: state.doc.untimed.map((cue) => ({ text: cue.text })),
        tapping: app.tap.active(),
      };
    },
    select: (index) => app.commands.select(index),
    seek: (seconds) => app.player.seek(seconds),
    run: (name) => app.commands.run(name),
    commands: () => app.commands.names(),
    closing: () => ({ ...app.closeWatch }),
    metrics: () => ({
      ...app.metrics,
      wholeSoundAt: app.waveform.metrics.wholeSoundAt,
      ...Object.fromEntries(Object.entries(app.waveform.metrics).map(([k, v]) => [`waveform.${k}`, v])),
      ...Object.fromEntries(Object.entries(app.music.metrics).map(([k, v]) => [`music.${k}`, v])),
    }),
    waveform: Object.freeze({
      view: () => {
        const view = app.waveform.viewport();
        const box = app.waveform.detailBox();
        return { ...view, left: box.left, top: box.top, height: box.height, rulerHeight: box.rulerHeight };
      },
      setView: (start: number, secondsPerPixel: number) =>
        app.waveform.setView({ ...app.waveform.viewport(), start, secondsPerPixel }),
      signal: () => app.waveform.signalFacts(),
      resetRepaints: () => app.waveform.resetRepaints(),
    }),
    music: Object.freeze({
      state: () => app.music.snapshot(),
      export: () => app.music.exportVideo(),
      cancel: () => app.music.cancel(),
    }),
  };
  Object.defineProperty(window, "mirelkaEditor", { value: Object.freeze(seam), enumerable: true });
}
