// The questions the flows ask the user, as the flows see them: they declare
// what they need here, and main.ts hands them the page's dialogs
// (view/dialogs.ts), so that no flow reaches into a view.

export interface Choice<T extends string> {
  readonly value: T;
  readonly label: string;
  /** The button that Enter presses. */
  readonly primary?: boolean;
}

/** A question with named answers; Escape chooses `cancelValue`. Details are plain text lines. */
export interface Question<T extends string> {
  title: string;
  message: string;
  details?: readonly string[];
  choices: readonly Choice<T>[];
  cancelValue: T;
}

export type Ask = <T extends string>(question: Question<T>) => Promise<T>;

export type SaveChoice = "save" | "discard" | "cancel";

export interface Questions {
  /** Shows a question and resolves to the chosen value. */
  readonly ask: Ask;
  /** 保存 / 保存しない / キャンセル before unsaved work would go. */
  askToSave(message: string): Promise<SaveChoice>;
  /** Whether a question is on screen (keys then belong to it). */
  isOpen(): boolean;
}
