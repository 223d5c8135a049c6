// Modal questions drawn in the page (never window.confirm: its buttons cannot
// be named, and the shell must keep answering the close question at once).

import type { Question, Questions, SaveChoice } from "../app/questions";
import { byId, element } from "./dom";

let open = 0;

/** Whether a question is on screen (keys then belong to it). */
export function dialogOpen(): boolean {
  return open > 0;
}

/**
 * For a dialog of its own (not a question of `ask`): while held, the page's
 * keys wait as they do for a question. Gives the function that lets go.
 */
export function holdKeys(): () => void {
  open += 1;
  let held = true;
  return () => {
    if (held) open -= 1;
    held = false;
  };
}

/**
 * Shows a question and resolves to the chosen value; Escape chooses
 * `cancelValue`. Details are plain text lines.
 */
export function ask<T extends string>(options: Question<T>): Promise<T> {
  return new Promise((resolve) => {
    const root = byId("modal-root");
    const previousFocus = document.activeElement as HTMLElement | null;
    const buttons = options.choices.map((choice) => {
      const button = element("button", { text: choice.label, className: choice.primary ? "primary" : "" });
      button.type = "button";
      button.dataset["choice"] = choice.value;
      button.addEventListener("click", () => finish(choice.value));
      return button;
    });
    const details = (options.details ?? []).map((line) => element("li", { text: line }));
    const box = element("div", { className: "dialog" }, [
      element("h2", { text: options.title }),
      element("p", { text: options.message }),
      ...(details.length > 0 ? [element("ul", { className: "dialog-details" }, details)] : []),
      element("div", { className: "dialog-buttons" }, buttons),
    ]);
    box.setAttribute("role", "alertdialog");
    box.setAttribute("aria-modal", "true");
    const backdrop = element("div", { className: "backdrop" }, [box]);
    root.append(backdrop);
    open += 1;

    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing) return;
      event.stopPropagation();
      // Questions may stand one over another (closing while one is open):
      // the keys belong to the one on top.
      if (root.lastElementChild !== backdrop) return;
      if (event.key === "Escape") {
        event.preventDefault();
        finish(options.cancelValue);
      } else if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
        event.preventDefault();
        const index = buttons.indexOf(document.activeElement as HTMLButtonElement);
        const step = event.key === "ArrowLeft" ? -1 : 1;
        buttons[(index + step + buttons.length) % buttons.length]!.focus();
      } else if (event.key === "Tab") {
        // Focus stays inside the question.
        event.preventDefault();
        const index = buttons.indexOf(document.activeElement as HTMLButtonElement);
        const step = event.shiftKey ? -1 : 1;
        buttons[(index + step + buttons.length) % buttons.length]!.focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    const primary = options.choices.findIndex((choice) => choice.primary);
    buttons[primary >= 0 ? primary : 0]!.focus();

    function finish(value: T) {
      document.removeEventListener("keydown", onKey, true);
      backdrop.remove();
      open -= 1;
      previousFocus?.focus();
      resolve(value);
    }
  });
}

/** 保存 / 保存しない / キャンセル before unsaved work would go. */
export function askToSave(message: string): Promise<SaveChoice> {
  return ask<SaveChoice>({
    title: "未保存の変更があります",
    message,
    choices: [
      { value: "save", label: "保存", primary: true },
      { value: "discard", label: "保存しない" },
      { value: "cancel", label: "キャンセル" },
    ],
    cancelValue: "cancel",
  });
}

/** The questions as the app's flows take them. */
export const pageQuestions: Questions = { ask, askToSave, isOpen: dialogOpen };
