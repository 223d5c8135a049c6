// The one table of keys. Every key names a command (an editing command of the
// model or an action of the page); the help overlay and the README's key list
// are made from this table. All of them work while the text field has focus,
// except those marked `outsideText` (plain keys a text field needs itself).
// These are the defaults: the user's own keys (saved with the settings) are
// merged over them in model/key-bindings.ts.

export interface KeyBinding {
  /** Key combinations as "Ctrl+Alt+Shift+Key"; Key is KeyboardEvent.key, letters upper case, " " as "Space". */
  readonly keys: readonly string[];
  readonly command: string;
  /** Only when the focus is not in a text field. */
  readonly outsideText?: boolean;
}

export interface KeyGroup {
  readonly title: string;
  readonly bindings: readonly KeyBinding[];
}

export const keyGroups: readonly KeyGroup[] = [
  {
    title: "ファイル",
    bindings: [
      { keys: ["Ctrl+O"], command: "open-video" },
      { keys: ["Ctrl+S"], command: "save" },
      { keys: ["Ctrl+I"], command: "import-subtitles" },
      { keys: ["Ctrl+E"], command: "export-srt" },
      { keys: ["Ctrl+Shift+E"], command: "reread-encoding" },
      { keys: ["F1"], command: "help" },
      { keys: ["Ctrl+,"], command: "key-settings" },
    ],
  },
  {
    title: "再生",
    bindings: [
      // Ctrl+Space switches the input method on and off on many Japanese
      // desktops: Alt+P works while one is on.
      { keys: ["Ctrl+Space", "Alt+P"], command: "play-pause" },
      { keys: ["Space"], command: "play-pause", outsideText: true },
      { keys: ["Alt+ArrowLeft"], command: "seek-back-1" },
      { keys: ["Alt+ArrowRight"], command: "seek-forward-1" },
      { keys: ["Alt+Shift+ArrowLeft"], command: "seek-back-5" },
      { keys: ["Alt+Shift+ArrowRight"], command: "seek-forward-5" },
      { keys: ["Ctrl+Alt+ArrowLeft"], command: "frame-back" },
      { keys: ["Ctrl+Alt+ArrowRight"], command: "frame-forward" },
      { keys: ["Alt+-"], command: "slower" },
      { keys: ["Alt+="], command: "faster" },
      { keys: ["F2"], command: "play-cue" },
      { keys: ["F3"], command: "loop-cue" },
    ],
  },
  {
    title: "字幕",
    bindings: [
      { keys: ["Alt+Enter"], command: "add-cue" },
      { keys: ["Ctrl+Shift+Enter"], command: "insert-before" },
      { keys: ["Ctrl+Enter"], command: "insert-after" },
      { keys: ["Alt+Delete"], command: "delete-cue" },
      { keys: ["Alt+S"], command: "split-cue" },
      { keys: ["Alt+M"], command: "merge-next" },
      { keys: ["Alt+ArrowUp"], command: "previous-cue" },
      { keys: ["Alt+ArrowDown"], command: "next-cue" },
      { keys: ["F4"], command: "next-problem" },
      { keys: ["Alt+L"], command: "rebreak-lines" },
    ],
  },
  {
    title: "タイミング",
    bindings: [
      { keys: ["Alt+["], command: "set-start" },
      { keys: ["Alt+]"], command: "set-end" },
      { keys: ["Alt+1"], command: "nudge-start-earlier" },
      { keys: ["Alt+2"], command: "nudge-start-later" },
      { keys: ["Alt+3"], command: "nudge-end-earlier" },
      { keys: ["Alt+4"], command: "nudge-end-later" },
      { keys: ["Ctrl+T"], command: "tap-timing" },
    ],
  },
  {
    title: "波形",
    bindings: [
      { keys: ["Ctrl+="], command: "wave-zoom-in" },
      { keys: ["Ctrl+-"], command: "wave-zoom-out" },
      { keys: ["Ctrl+0"], command: "wave-fit-cue" },
      { keys: ["Ctrl+9"], command: "wave-fit-all" },
      { keys: ["F6"], command: "focus-waveform" },
    ],
  },
  {
    title: "編集",
    bindings: [
      { keys: ["Ctrl+Z"], command: "undo" },
      { keys: ["Ctrl+Shift+Z", "Ctrl+Y"], command: "redo" },
      { keys: ["Escape"], command: "focus-list" },
      { keys: ["Enter"], command: "focus-text", outsideText: true },
    ],
  },
];

/**
 * Keys that Japanese input methods take for themselves before the page sees
 * them (switching the input method on and off, converting, changing the
 * kind of kana): a command bound to one of them only may never run while
 * typing Japanese. Keys named here go with any modifiers; combinations are
 * exact. Both the page's key names and the X key names are listed.
 */
export const inputMethodKeys: readonly string[] = [
  "Zenkaku_Hankaku",
  "ZenkakuHankaku",
  "Zenkaku",
  "Hankaku",
  "Henkan",
  "Convert",
  "Muhenkan",
  "NonConvert",
  "KanaMode",
  "Hiragana_Katakana",
  "HiraganaKatakana",
  "Hiragana",
  "Katakana",
  "Romaji",
  "Eisu",
  "Eisu_toggle",
  "Alphanumeric",
];
export const inputMethodCombinations: readonly string[] = [
  "Ctrl+Space",
  "Shift+Space",
  "Ctrl+Shift+Space",
  "Alt+`",
];

/** Whether an input method may take the combination before the page sees it. */
export function takenByInputMethod(combination: string): boolean {
  if (inputMethodCombinations.includes(combination)) return true;
  return inputMethodKeys.includes(keyOf(combination));
}

/** The key of a combination without its modifiers ("Ctrl++" is "+"). */
export function keyOf(combination: string): string {
  if (combination.endsWith("++") || combination === "+") return "+";
  const parts = combination.split("+");
  return parts[parts.length - 1]!;
}

/** The combination a key event stands for, in the table's notation. */
export function keyCombination(event: {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}): string {
  let key = event.key === " " ? "Space" : event.key;
  if (key.length === 1) key = key.toUpperCase();
  // With Shift held, "+" and friends arrive as the shifted character; the
  // table writes Shift only with named keys and letters.
  const parts: string[] = [];
  if (event.ctrlKey || event.metaKey) parts.push("Ctrl");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey && (key.length > 1 || /[A-Z]/.test(key))) parts.push("Shift");
  parts.push(key);
  return parts.join("+");
}

/** Looks bindings up by combination, in a set of groups (the defaults or the keys in force). */
export class KeyLookup {
  private readonly byCombination = new Map<string, KeyBinding>();

  constructor(readonly groups: readonly KeyGroup[]) {
    for (const group of groups) {
      for (const binding of group.bindings) {
        // The first binding of a combination stands.
        for (const keys of binding.keys) if (!this.byCombination.has(keys)) this.byCombination.set(keys, binding);
      }
    }
  }

  /** The binding for an event, or undefined. */
  find(combination: string, inTextField: boolean): KeyBinding | undefined {
    const binding = this.byCombination.get(combination);
    if (!binding || (binding.outsideText && inTextField)) return undefined;
    return binding;
  }
}

const defaultLookup = new KeyLookup(keyGroups);

/** The default binding for an event, or undefined. */
export function findBinding(combination: string, inTextField: boolean): KeyBinding | undefined {
  return defaultLookup.find(combination, inTextField);
}

const keySymbols: Record<string, string> = {
  ArrowLeft: "←",
  ArrowRight: "→",
  ArrowUp: "↑",
  ArrowDown: "↓",
  Space: "Space",
  Escape: "Esc",
};

/** One combination as shown to the user: arrows as symbols, Escape as Esc. */
export function displayCombination(combination: string): string {
  const key = keyOf(combination);
  const modifiers = combination.slice(0, combination.length - key.length);
  return modifiers + (keySymbols[key] ?? key);
}

/** Keys as shown to the user: "Ctrl+Shift+Z / Ctrl+Y", arrows as symbols. */
export function displayKeys(binding: KeyBinding): string {
  return binding.keys.map(displayCombination).join(" / ");
}
