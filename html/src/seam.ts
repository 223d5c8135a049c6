// window.mirelkaEditor: a read-only view of the editor and a few ways to
// drive it, for the end-to-end tests and for scripting. It goes through the
// same commands as the keys do.

import { problemsOf } from "./derived";
import { isDirty, selectedIndex } from "./model/state";
import type { EditorApp } from "./main";

export interface EditorSnapshot {
  cues: { id: string; start: number; end: number; settings: string; text: string }[];
  selected: number | null;
  dirty: boolean;
  /** The playhead, seconds. */
  time: number;
  problems: { cue: number; kind: string }[];
}

export interface EditorSeam {
  state(): EditorSnapshot;
  select(index: number | null): boolean;
  seek(seconds: number): Promise<void>;
  run(name: string): Promise<boolean>;
  commands(): string[];
  /** What loading and rendering took, ms (page benchmark). */
  metrics(): Record<string, number>;
}

declare global {
  interface Window {
    mirelkaEditor?: EditorSeam;
  }
}

const ms = (seconds: number) => Math.round(seconds * 1000) / 1000;

export function installSeam(app: EditorApp): void {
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
      };
    },
    select: (index) => app.select(index),
    seek: (seconds) => app.player.seek(seconds),
    run: (name) => app.run(name),
    commands: () => app.commandNames(),
    metrics: () => ({ ...app.metrics }),
  };
  Object.defineProperty(window, "mirelkaEditor", { value: Object.freeze(seam), enumerable: true });
}
