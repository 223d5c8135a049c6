// The keys in force: the user's keys merged over the defaults, the clashes
// the key settings dialog shows, its resets, and what the settings keep.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { keyGroups } from "../src/model/keymap";
import {
  type KeyTable,
  KeysInForce,
  conflicts,
  defaultKeys,
  groupsOf,
  keysInForce,
  parseCombination,
  readUserKeys,
  recordKey,
  removeKey,
  resetCommand,
  setKey,
  userKeysOf,
} from "../src/model/key-bindings";

describe("combinations read from settings", () => {
  const cases: [unknown, string | null][] = [
    ["Ctrl+S", "Ctrl+S"],
    ["Shift+Ctrl+z", "Ctrl+Shift+Z"],
    ["Ctrl++", "Ctrl++"],
    ["Alt+-", "Alt+-"],
    ["Alt+ArrowUp", "Alt+ArrowUp"],
    ["F5", "F5"],
    ["Ctrl+Space", "Ctrl+Space"],
    ["Convert", "Convert"],
    ["K", "K"],
    ["Ctrl+Ctrl+S", null],
    ["Super+S", null],
    ["ctrl+S", null],
    ["Ctrl+", null],
    ["++", null],
    ["Ctrl+Control", null],
    ["Shift+1", null],
    ["Ctrl+\n", null],
    ["Ctrl+<b>", null],
    ["Tab", null],
    ["ArrowDown", null],
    ["", null],
    [42, null],
    [null, null],
  ];
  for (const [text, expected] of cases) {
    it(`${JSON.stringify(text)} → ${expected}`, () => assert.equal(parseCombination(text), expected));
  }
});

describe("the keys in force", () => {
  it("are the table itself when the user changed nothing", () => {
    // Also checks that the table's "outside text fields" marks agree with
    // the rule that gives a user's key its context.
    assert.deepEqual(groupsOf(keysInForce({})), keyGroups);
  });

  const cases: [string, Record<string, string[]>, [string, boolean, string | undefined][]][] = [
    // name, the user's keys, [combination, in a text field, command] looked up
    [
      "defaults",
      {},
      [
        ["Ctrl+Space", true, "play-pause"],
        ["Alt+P", true, "play-pause"],
        ["Space", false, "play-pause"],
        ["Ctrl+S", true, "save"],
      ],
    ],
    [
      "a command's list replaces all its keys",
      { "play-pause": ["Alt+K"] },
      [
        ["Alt+K", true, "play-pause"],
        ["Ctrl+Space", true, undefined],
        ["Alt+P", true, undefined],
        ["Space", false, undefined],
      ],
    ],
    [
      "a key the user gives one command leaves the default of another",
      { undo: ["Ctrl+Z", "Ctrl+S"] },
      [
        ["Ctrl+S", true, "undo"],
        ["Ctrl+Z", true, "undo"],
        ["Ctrl+O", true, "open-video"],
      ],
    ],
    ["an empty list takes every key away", { save: [] }, [["Ctrl+S", true, undefined]]],
    [
      "a plain key works outside text fields only",
      { "play-pause": ["K", "Ctrl+K"] },
      [
        ["K", false, "play-pause"],
        ["K", true, undefined],
        ["Ctrl+K", true, "play-pause"],
      ],
    ],
  ];
  for (const [name, user, lookups] of cases) {
    it(name, () => {
      const keys = new KeysInForce(user);
      for (const [combination, inText, command] of lookups) {
        assert.equal(keys.find(combination, inText)?.command, command, `${combination}${inText ? " in text" : ""}`);
      }
    });
  }

  it("keeps the commands the user took a default key from, with their other keys", () => {
    const table = keysInForce({ "focus-list": ["Ctrl+Y"] });
    assert.deepEqual(table.get("redo"), ["Ctrl+Shift+Z"]);
    assert.deepEqual(table.get("focus-list"), ["Ctrl+Y"]);
    assert.equal(conflicts(table).size, 0);
  });
});

describe("editing keys", () => {
  const clash = setKey(defaultKeys(), "undo", 1, "Ctrl+S");

  it("shows a key on two commands as a clash of both", () => {
    assert.deepEqual([...conflicts(clash)], [["Ctrl+S", ["save", "undo"]]]);
    assert.deepEqual(clash.get("undo"), ["Ctrl+Z", "Ctrl+S"]);
  });

  const resolutions: [string, KeyTable, Record<string, string[]>][] = [
    // how the clash is resolved, the table then, what the settings keep
    ["taking the key from the other command", removeKey(clash, "save", 0), { save: [], undo: ["Ctrl+Z", "Ctrl+S"] }],
    ["giving the other command another key", setKey(clash, "save", 0, "F12"), { save: ["F12"], undo: ["Ctrl+Z", "Ctrl+S"] }],
    ["resetting the changed command", resetCommand(clash, "undo"), {}],
    ["resetting everything", defaultKeys(), {}],
  ];
  for (const [name, table, kept] of resolutions) {
    it(`resolves it by ${name}`, () => {
      assert.equal(conflicts(table).size, 0);
      assert.deepEqual(userKeysOf(table), kept);
    });
  }

  it("records the key pressed while a key cell waits", () => {
    const cases: [string, number, string, string[], boolean][] = [
      // pressed on save's key at index, the key pressed, save's keys then, refused
      ["Ctrl+S is replaced", 0, "Ctrl+Q", ["Ctrl+Q"], false],
      ["a key is added with ＋", 1, "Alt+Q", ["Ctrl+S", "Alt+Q"], false],
      ["Escape gives up", 0, "Escape", ["Ctrl+S"], false],
      ["Backspace takes the key away", 0, "Backspace", [], false],
      ["Delete takes the key away", 0, "Delete", [], false],
      ["Delete on ＋ takes nothing", 1, "Delete", ["Ctrl+S"], false],
      ["Tab is refused", 0, "Tab", ["Ctrl+S"], true],
      ["a shifted digit is refused", 1, "Shift+1", ["Ctrl+S"], true],
    ];
    for (const [name, index, pressed, keys, refused] of cases) {
      const recorded = recordKey(defaultKeys(), "save", index, pressed);
      assert.deepEqual(recorded.table.get("save"), keys, name);
      assert.equal(recorded.refused, refused, name);
    }
  });

  it("keeps a command's key once when the same key is put there twice", () => {
    const table = setKey(defaultKeys(), "redo", 2, "Ctrl+Y");
    assert.deepEqual(table.get("redo"), ["Ctrl+Shift+Z", "Ctrl+Y"]);
    assert.deepEqual(userKeysOf(table), {});
  });

  it("resetting a command can bring a clash back, shown until resolved", () => {
    const moved = removeKey(clash, "save", 0);
    assert.deepEqual([...conflicts(resetCommand(moved, "save"))], [["Ctrl+S", ["save", "undo"]]]);
  });

  it("keeps the keys through the settings file as they were set", () => {
    const tables = [
      defaultKeys(),
      removeKey(clash, "save", 0),
      setKey(setKey(defaultKeys(), "play-pause", 0, "Alt+K"), "add-cue", 1, "Convert"),
      removeKey(removeKey(defaultKeys(), "play-pause", 0), "play-pause", 0),
    ];
    for (const table of tables) {
      const kept = readUserKeys(JSON.parse(JSON.stringify(userKeysOf(table))));
      assert.deepEqual(keysInForce(kept), table);
    }
  });
});

describe("the user's keys in a settings file", () => {
  const cases: [string, unknown, Record<string, string[]>][] = [
    ["not an object", "Ctrl+S", {}],
    ["a list", [["save", ["Ctrl+S"]]], {}],
    ["null", null, {}],
    ["an unknown command", { "format-disk": ["Ctrl+Q"] }, {}],
    ["a prototype's name", JSON.parse('{"__proto__": ["Ctrl+Q"], "constructor": ["Ctrl+W"]}'), {}],
    ["keys that are not a list", { save: "Ctrl+S" }, {}],
    ["a malformed key beside a good one", { save: ["Hyper+Q", "Ctrl+Q"] }, { save: ["Ctrl+Q"] }],
    ["only malformed keys (the defaults stay)", { save: ["Hyper+Q", 7, null] }, {}],
    ["no keys at all", { save: [] }, { save: [] }],
    [
      "the same key written twice",
      { save: ["Ctrl+Q", "Ctrl+q", "Shift+Ctrl+Q", "Ctrl+Shift+Q"] },
      { save: ["Ctrl+Q", "Ctrl+Shift+Q"] },
    ],
  ];
  for (const [name, raw, expected] of cases) {
    it(name, () => assert.deepEqual(readUserKeys(raw), expected));
  }
});
