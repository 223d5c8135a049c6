// The functions behind the page's own commands (their names and labels are
// in app/command-names.ts). AppActions has a key for every name, so a name
// left without a function here, or a function for no name, does not compile.

import { selectedCue } from "../model/state";
import type { AppActions } from "./commands";
import type { Store } from "./store";

/** The player as the commands drive it. */
export interface CommandPlayer {
  togglePlay(): void;
  seekBy(seconds: number): void;
  stepFrame(direction: 1 | -1): Promise<void>;
  /** One step slower (-1) or faster (1). */
  setRate(direction: 1 | -1): void;
  playRange(start: number, end: number, loop: boolean): Promise<void>;
  looping(): boolean;
  stopLoop(): void;
  pause(): void;
}

/** What the page's commands act on. */
export interface CommandTargets {
  readonly load: {
    openVideo(): Promise<boolean>;
    save(): Promise<boolean>;
    importSubtitles(): Promise<boolean>;
    rereadEncoding(): Promise<boolean>;
    openFile(): unknown;
  };
  readonly transfer: { exportSrt(): Promise<boolean> };
  readonly settings: { editKeys(): Promise<boolean> };
  readonly tap: { toggle(): boolean };
  readonly rebreak: { run(): Promise<boolean> };
  readonly player: CommandPlayer;
  readonly waveform: { zoomBy(factor: number): boolean; fitSelected(): boolean; fitAll(): boolean; focus(): void };
  readonly help: { toggle(): void; isOpen(): boolean; close(): void };
  readonly editor: { focusText(): void };
  readonly list: { focus(): void };
}

/** One zoom step of the waveform by key. */
const zoomStep = 1.5;

export function appActions(store: Store, t: CommandTargets): AppActions {
  const playCue = async (loop: boolean): Promise<boolean> => {
    if (loop && t.player.looping()) {
      t.player.stopLoop();
      t.player.pause();
      return true;
    }
    const cue = selectedCue(store.state);
    if (!cue || cue.end <= cue.start) return false;
    await t.player.playRange(cue.start, cue.end, loop);
    return true;
  };
  return {
    "open-video": () => t.load.openVideo(),
    save: () => t.load.save(),
    "import-subtitles": () => t.load.importSubtitles(),
    "export-srt": () => t.transfer.exportSrt(),
    "reread-encoding": () => t.load.rereadEncoding(),
    help: () => (t.help.toggle(), true),
    "key-settings": () => t.settings.editKeys(),
    "play-pause": () => (t.player.togglePlay(), true),
    "seek-back-1": () => (t.player.seekBy(-1), true),
    "seek-forward-1": () => (t.player.seekBy(1), true),
    "seek-back-5": () => (t.player.seekBy(-5), true),
    "seek-forward-5": () => (t.player.seekBy(5), true),
    "frame-back": () => t.player.stepFrame(-1).then(() => true),
    "frame-forward": () => t.player.stepFrame(1).then(() => true),
    slower: () => (t.player.setRate(-1), true),
    faster: () => (t.player.setRate(1), true),
    "play-cue": () => playCue(false),
    "loop-cue": () => playCue(true),
    "tap-timing": () => t.tap.toggle(),
    "focus-list": () => {
      if (t.help.isOpen()) {
        t.help.close();
        return true;
      }
      t.list.focus();
      return true;
    },
    "focus-text": () => (t.editor.focusText(), true),
    "wave-zoom-in": () => t.waveform.zoomBy(zoomStep),
    "wave-zoom-out": () => t.waveform.zoomBy(1 / zoomStep),
    "wave-fit-cue": () => t.waveform.fitSelected(),
    "wave-fit-all": () => t.waveform.fitAll(),
    "focus-waveform": () => {
      if (t.load.openFile() === null) return false;
      t.waveform.focus();
      return true;
    },
    "rebreak-lines": () => t.rebreak.run(),
  };
}
