// The keymap: how key events are named, and the README's key list kept in
// step with the table.

import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";

import { appCommandNames, isAppCommand } from "../src/app/command-names";
import { displayKeys, findBinding, keyCombination, keyGroups, takenByInputMethod } from "../src/model/keymap";
import { editingCommands, findCommand } from "../src/model/commands";

const key = (key: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean } = {}) =>
  keyCombination({ key, ctrlKey: !!mods.ctrl, altKey: !!mods.alt, shiftKey: !!mods.shift, metaKey: false });

describe("key events", () => {
  const cases: [string, string, boolean, string | undefined][] = [
    // combination, expected name, in a text field, expected command
    [key("s", { ctrl: true }), "Ctrl+S", true, "save"],
    [key("Z", { ctrl: true, shift: true }), "Ctrl+Shift+Z", true, "redo"],
    [key(" ", { ctrl: true }), "Ctrl+Space", true, "play-pause"],
    [key("p", { alt: true }), "Alt+P", true, "play-pause"],
    [key(",", { ctrl: true }), "Ctrl+,", true, "key-settings"],
    [key(" "), "Space", false, "play-pause"],
    [key(" "), "Space", true, undefined],
    [key("Enter"), "Enter", true, undefined],
    [key("ArrowLeft", { alt: true, shift: true }), "Alt+Shift+ArrowLeft", true, "seek-back-5"],
    [key("[", { alt: true }), "Alt+[", true, "set-start"],
    [key("l", { alt: true }), "Alt+L", true, "rebreak-lines"],
    [key("a"), "A", true, undefined],
  ];
  for (const [combination, name, inText, command] of cases) {
    it(`${name}${inText ? " in a text field" : ""}`, () => {
      assert.equal(combination, name);
      assert.equal(findBinding(combination, inText)?.command, command);
    });
  }

  it("binds every key once, and every editing command it names exists", () => {
    const seen = new Set<string>();
    for (const group of keyGroups) {
      for (const binding of group.bindings) {
        for (const keys of binding.keys) {
          assert.ok(!seen.has(keys), `${keys} is bound twice`);
          seen.add(keys);
        }
      }
    }
    for (const name of ["add-cue", "delete-cue", "split-cue", "merge-next", "set-start", "set-end", "undo", "redo"]) {
      assert.ok(findCommand(name), name);
    }
  });
});

describe("keys input methods take", () => {
  const cases: [string, boolean][] = [
    ["Ctrl+Space", true],
    ["Shift+Space", true],
    ["Ctrl+Shift+Space", true],
    ["Alt+`", true],
    ["ZenkakuHankaku", true],
    ["Shift+Convert", true],
    ["NonConvert", true],
    ["KanaMode", true],
    ["Space", false],
    ["Alt+P", false],
    ["Alt+L", false],
    ["Ctrl+Alt+Space", false],
  ];
  for (const [combination, taken] of cases) {
    it(`${combination}: ${taken ? "taken" : "not taken"}`, () => assert.equal(takenByInputMethod(combination), taken));
  }

  it("every command bound to one also has a default key that works in a text field with an input method on", () => {
    for (const group of keyGroups) {
      for (const binding of group.bindings) {
        if (!binding.keys.some(takenByInputMethod)) continue;
        const others = group.bindings.filter((b) => b.command === binding.command && !b.outsideText);
        assert.ok(
          others.some((b) => b.keys.some((k) => !takenByInputMethod(k))),
          `${binding.command} has only keys an input method takes`,
        );
      }
    }
  });
});

function findReadme(): string {
  for (let dir = process.cwd(); ; dir = path.dirname(dir)) {
    const candidate = path.join(dir, "README.md");
    if (existsSync(candidate) && readFileSync(candidate, "utf8").includes("<!-- keys:start -->")) return candidate;
    if (path.dirname(dir) === dir) throw new Error("README.md with the key list not found above " + process.cwd());
  }
}

describe("the README's key list", () => {
  it("lists exactly the keys of the keymap, each with its command", () => {
    const text = readFileSync(findReadme(), "utf8");
    const section = text.slice(text.indexOf("<!-- keys:start -->"), text.indexOf("<!-- keys:end -->"));
    const rows = [...section.matchAll(/^\| `([^`]+)`( \(outside text fields\))? \| `([^`]+)` \|/gm)].map(
      (m) => `${m[1]}${m[2] ? " outside" : ""} -> ${m[3]}`,
    );
    const expected = keyGroups.flatMap((group) =>
      group.bindings.map((b) => `${displayKeys(b)}${b.outsideText ? " outside" : ""} -> ${b.command}`),
    );
    assert.deepEqual(rows, expected);
  });
});

describe("the keymap and the commands, both ways", () => {
  const commands = [...appCommandNames, ...editingCommands.map((command) => command.name)];
  const bound = keyGroups.flatMap((group) => group.bindings.map((binding) => binding.command));

  it("every command the keymap binds is a command of the page or an editing command", () => {
    assert.deepEqual(
      bound.filter((name) => !isAppCommand(name) && !findCommand(name)),
      [],
    );
  });

  it("every command is in the README's key list, and the list names no other", () => {
    // A row's second column names its command; a command without a default
    // key gets a row too, with "—" for its keys.
    const text = readFileSync(findReadme(), "utf8");
    const section = text.slice(text.indexOf("<!-- keys:start -->"), text.indexOf("<!-- keys:end -->"));
    const documented = new Set([...section.matchAll(/^\|[^|\n]*\| `([^`]+)` \|/gm)].map((m) => m[1]!));
    assert.deepEqual(
      {
        notInReadme: commands.filter((name) => !documented.has(name)),
        notCommands: [...documented].filter((name) => !commands.includes(name)),
      },
      { notInReadme: [], notCommands: [] },
    );
  });
});
