// キー設定: every command with its keys. A click on a key (or on ＋) waits
// for the next key pressed and puts it there; Esc gives up waiting,
// Backspace or Delete takes the key away. A key on two commands is shown on
// both rows and keeps 保存 disabled; a key an input method may take is
// marked. Resolves to the user's keys to save, or null when cancelled.

import { displayCombination, keyCombination, keyGroups, takenByInputMethod } from "../model/keymap";
import {
  type KeyTable,
  type UserKeys,
  conflicts,
  defaultKeys,
  isDefault,
  keysInForce,
  onlyOutsideText,
  recordKey,
  resetCommand,
  userKeysOf,
} from "../model/key-bindings";
import { holdKeys } from "./dialogs";
import { byId, element } from "./dom";

/** Keys that are only ever part of a combination: pressed alone they are waited past. */
const modifierKeys = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph", "CapsLock", "Hyper", "Super", "OS"]);

const imeWarning = "日本語入力（IME）がこのキーを使うことがあります。日本語の入力中は働かないかもしれません。";

export function editKeys(user: UserKeys, labelOf: (command: string) => string): Promise<UserKeys | null> {
  return new Promise((resolve) => {
    let table: KeyTable = keysInForce(user);
    /** The key cell waiting for a key: its command and the index of its key (the count of keys for ＋). */
    let recording: { command: string; index: number } | null = null;
    let notice = "";
    /** A key whose keydown was taken: its keyup must not press the button that now has the focus. */
    let swallowKeyup: string | null = null;

    const body = element("div", { className: "key-groups" });
    const status = element("p", { className: "form-error" });
    status.setAttribute("role", "status");
    const button = (label: string, onClick: () => void, primary = false) => {
      const b = element("button", { text: label, className: primary ? "primary" : "" });
      b.type = "button";
      b.addEventListener("click", onClick);
      return b;
    };
    const save = button("保存", () => apply(), true);
    save.dataset["choice"] = "save";
    const resetAll = button("既定に戻す", () => {
      table = defaultKeys();
      recording = null;
      notice = "";
      render();
    });
    resetAll.dataset["choice"] = "reset-all";
    const cancel = button("キャンセル", () => finish(null));
    cancel.dataset["choice"] = "cancel";
    const box = element("div", { className: "dialog key-dialog" }, [
      element("h2", { text: "キー設定" }),
      element("p", {
        className: "hint",
        text:
          "キーの欄を押してから、割り当てるキーを押してください（Esc で取り消し、Backspace か Delete でそのキーを外す）。" +
          "＋ でキーを追加します。⚠ は日本語入力（IME）が使うことのあるキーです。",
      }),
      body,
      status,
      element("div", { className: "dialog-buttons" }, [save, resetAll, cancel]),
    ]);
    box.setAttribute("role", "dialog");
    box.setAttribute("aria-modal", "true");
    box.id = "key-dialog";
    const backdrop = element("div", { className: "backdrop" }, [box]);
    const release = holdKeys();
    byId("modal-root").append(backdrop);
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("keyup", onKeyUp, true);
    render();
    cancel.focus();

    function render(focus?: { command: string; index: number }): void {
      const clashes = conflicts(table);
      const clashOf = (combination: string, command: string) =>
        (clashes.get(combination) ?? []).filter((other) => other !== command);
      const rows: HTMLElement[] = [];
      const seen = new Set<string>();
      let focusTarget: HTMLElement | null = null;
      for (const group of keyGroups) {
        rows.push(element("h3", { text: group.title }));
        for (const { command } of group.bindings) {
          if (seen.has(command)) continue;
          seen.add(command);
          const keys = table.get(command) ?? [];
          const notes: string[] = [];
          let clashing = false;
          const cells = keys.map((combination, index) => {
            const others = clashOf(combination, command);
            const ime = takenByInputMethod(combination);
            const waiting = recording?.command === command && recording.index === index;
            const text = waiting
              ? "キーを押してください…"
              : (ime ? "⚠ " : "") +
                displayCombination(combination) +
                (onlyOutsideText(combination) ? "（入力欄の外）" : "");
            const cell = element("button", {
              text,
              className: ["key-cell", others.length > 0 ? "conflict" : "", ime ? "ime" : "", waiting ? "recording" : ""]
                .filter(Boolean)
                .join(" "),
              title: ime ? imeWarning : "",
            });
            cell.type = "button";
            cell.dataset["key"] = combination;
            cell.addEventListener("click", () => startRecording(command, index));
            if (others.length > 0) {
              clashing = true;
              notes.push(`${displayCombination(combination)} は「${others.map(labelOf).join("」「")}」と重なっています`);
            }
            if (focus?.command === command && focus.index === index) focusTarget = cell;
            return cell;
          });
          const adding = recording?.command === command && recording.index === keys.length;
          const add = element("button", {
            text: adding ? "キーを押してください…" : "＋",
            className: "key-cell key-add" + (adding ? " recording" : ""),
            title: "キーを追加",
          });
          add.type = "button";
          add.addEventListener("click", () => startRecording(command, keys.length));
          if (focus?.command === command && focus.index >= keys.length) focusTarget = add;
          const usable = keys.some((k) => !takenByInputMethod(k) && !onlyOutsideText(k));
          if (keys.some(takenByInputMethod) && !usable) {
            notes.push("⚠ 日本語入力中に使えるキーがありません。ほかのキーも割り当ててください");
          }
          const reset = button("既定", () => {
            table = resetCommand(table, command);
            recording = null;
            notice = "";
            render({ command, index: 0 });
          });
          reset.className = "key-reset";
          reset.title = "このコマンドのキーを既定に戻す";
          reset.disabled = isDefault(command, keys);
          const row = element("div", { className: "key-row" + (clashing ? " conflict" : "") }, [
            element("span", { className: "key-label", text: labelOf(command) }),
            element("span", { className: "key-cells" }, [...cells, add]),
            reset,
            element("span", { className: "key-note", text: notes.join("。") }),
          ]);
          row.dataset["command"] = command;
          rows.push(row);
        }
      }
      body.replaceChildren(...rows);
      save.disabled = clashes.size > 0;
      status.textContent =
        notice ||
        (clashes.size > 0 ? `重なっているキーが ${clashes.size} 件あります。どちらかを変えてから保存してください。` : "");
      (focusTarget as HTMLElement | null)?.focus();
    }

    function startRecording(command: string, index: number): void {
      recording = { command, index };
      notice = "";
      render({ command, index });
    }

    function onKey(event: KeyboardEvent): void {
      if (event.isComposing || event.keyCode === 229) return;
      // The page's own keys wait while the dialog is open.
      event.stopPropagation();
      if (!recording) {
        if (event.key === "Escape") {
          event.preventDefault();
          finish(null);
        }
        return;
      }
      event.preventDefault();
      if (modifierKeys.has(event.key)) return;
      const target = recording;
      recording = null;
      swallowKeyup = event.key;
      const combination = keyCombination(event);
      const recorded = recordKey(table, target.command, target.index, combination);
      table = recorded.table;
      notice = recorded.refused ? `${displayCombination(combination)} は割り当てられません。` : "";
      render(target);
    }

    function onKeyUp(event: KeyboardEvent): void {
      if (swallowKeyup !== null && event.key === swallowKeyup) {
        event.stopPropagation();
        event.preventDefault();
        swallowKeyup = null;
      }
    }

    function apply(): void {
      if (conflicts(table).size > 0) return;
      finish(userKeysOf(table));
    }

    function finish(result: UserKeys | null): void {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("keyup", onKeyUp, true);
      backdrop.remove();
      release();
      resolve(result);
    }
  });
}
