// The editing commands, each applied, undone and redone on a small document.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { dragTimes, findCommand, setText, setTimes, splitPoint } from "../src/model/commands";
import { type Cue, type SubtitleDocument, makeCue } from "../src/model/document";
import { typingGroupDelay } from "../src/model/history";
import {
  type EditorState,
  applyTransaction,
  createState,
  cueIndexAt,
  isDirty,
  markSaved,
  redoTransaction,
  selectedIndex,
  undoTransaction,
} from "../src/model/state";

interface Shape {
  start: number;
  end: number;
  text: string;
}

function documentOf(shapes: Shape[], notes: string[][] = []): SubtitleDocument {
  const cues = shapes.map((shape, i) => makeCue({ ...shape, before: notes[i] ?? [] }));
  return { header: "WEBVTT", preamble: [], cues, trailing: [], untimed: [] };
}

function stateOf(shapes: Shape[], fields: Partial<EditorState> = {}, notes: string[][] = []): EditorState {
  const state = createState({
    doc: documentOf(shapes, notes),
    video: { path: "/v/clip.mp4", filename: "clip.mp4", duration: 60, frameRate: 30, firstFrame: 0, exactFrameTiming: true },
  });
  return { ...state, ...fields };
}

function shapes(state: EditorState): Shape[] {
  return state.doc.cues.map(({ start, end, text }) => ({ start, end, text }));
}

function run(state: EditorState, name: string): EditorState | null {
  const command = findCommand(name);
  assert.ok(command, `no command ${name}`);
  const tr = command.run(state);
  return tr ? applyTransaction(state, tr) : null;
}

function undo(state: EditorState): EditorState {
  const tr = undoTransaction(state);
  assert.ok(tr, "nothing to undo");
  return applyTransaction(state, tr);
}

function redo(state: EditorState): EditorState {
  const tr = redoTransaction(state);
  assert.ok(tr, "nothing to redo");
  return applyTransaction(state, tr);
}

const two: Shape[] = [
  { start: 1, end: 3, text: "一行目\n二行目" },
  { start: 5, end: 7, text: "次の字幕" },
];

describe("editing commands: apply, undo, redo", () => {
  const select = (state: EditorState, index: number): EditorState => ({ ...state, selected: state.doc.cues[index]!.key });
  const cases: {
    name: string;
    command: string;
    state: EditorState;
    expected: Shape[];
    selected: number | null;
  }[] = [
    {
      name: "add at the playhead, up to the next cue",
      command: "add-cue",
      state: stateOf(two, { playhead: 3.5 }),
      expected: [two[0]!, { start: 3.5, end: 5, text: "" }, two[1]!],
      selected: 1,
    },
    {
      name: "add at the playhead with room: two seconds",
      command: "add-cue",
      state: stateOf(two, { playhead: 10.1234 }),
      expected: [...two, { start: 10.123, end: 12.123, text: "" }],
      selected: 2,
    },
    {
      name: "insert before the second cue, in the gap",
      command: "insert-before",
      state: select(stateOf(two), 1),
      expected: [two[0]!, { start: 3, end: 5, text: "" }, two[1]!],
      selected: 1,
    },
    {
      name: "insert after the first cue, up to the next",
      command: "insert-after",
      state: select(stateOf(two), 0),
      expected: [two[0]!, { start: 3, end: 5, text: "" }, two[1]!],
      selected: 1,
    },
    {
      name: "delete selects the next cue",
      command: "delete-cue",
      state: select(stateOf(two), 0),
      expected: [two[1]!],
      selected: 0,
    },
    {
      name: "split at the playhead, text in halves by line",
      command: "split-cue",
      state: select(stateOf(two, { playhead: 2.5 }), 0),
      expected: [{ start: 1, end: 2.5, text: "一行目" }, { start: 2.5, end: 3, text: "二行目" }, two[1]!],
      selected: 1,
    },
    {
      name: "split with the caret in the text",
      command: "split-cue",
      state: select(stateOf(two, { playhead: 6, caret: 2 }), 1),
      expected: [two[0]!, { start: 5, end: 6, text: "次の" }, { start: 6, end: 7, text: "字幕" }],
      selected: 2,
    },
    {
      name: "split with the playhead outside: in the middle",
      command: "split-cue",
      state: select(stateOf(two, { playhead: 20 }), 0),
      expected: [{ start: 1, end: 2, text: "一行目" }, { start: 2, end: 3, text: "二行目" }, two[1]!],
      selected: 1,
    },
    {
      name: "merge with the next",
      command: "merge-next",
      state: select(stateOf(two), 0),
      expected: [{ start: 1, end: 7, text: "一行目\n二行目\n次の字幕" }],
      selected: 0,
    },
    {
      name: "set start at the playhead",
      command: "set-start",
      state: select(stateOf(two, { playhead: 0.4567 }), 0),
      expected: [{ ...two[0]!, start: 0.457 }, two[1]!],
      selected: 0,
    },
    {
      name: "set end past the next start reorders nothing but keeps the overlap",
      command: "set-end",
      state: select(stateOf(two, { playhead: 5.5 }), 0),
      expected: [{ ...two[0]!, end: 5.5 }, two[1]!],
      selected: 0,
    },
    {
      name: "set start past the next start moves the cue after it",
      command: "set-start",
      state: select({ ...stateOf([two[0]!, { start: 1.5, end: 2, text: "b" }]), playhead: 1.8 }, 0),
      expected: [{ start: 1.5, end: 2, text: "b" }, { ...two[0]!, start: 1.8 }],
      selected: 1,
    },
    {
      name: "nudge start earlier",
      command: "nudge-start-earlier",
      state: select(stateOf(two), 1),
      expected: [two[0]!, { ...two[1]!, start: 4.9 }],
      selected: 1,
    },
    {
      name: "nudge end later",
      command: "nudge-end-later",
      state: select(stateOf(two), 0),
      expected: [{ ...two[0]!, end: 3.1 }, two[1]!],
      selected: 0,
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const before = shapes(c.state);
      const after = run(c.state, c.command);
      assert.ok(after, "the command did not apply");
      assert.deepEqual(shapes(after), c.expected);
      assert.equal(selectedIndex(after), c.selected);
      assert.equal(isDirty(after), true);
      const undone = undo(after);
      assert.deepEqual(shapes(undone), before);
      assert.equal(undone.selected, c.state.selected);
      assert.equal(isDirty(undone), false, "undo back to the saved document is clean");
      const redone = redo(undone);
      assert.deepEqual(shapes(redone), c.expected);
      assert.equal(redone.selected, after.selected);
    });
  }
});

describe("commands that do not apply give null", () => {
  const none = stateOf(two, { selected: null });
  const last = (state: EditorState): EditorState => ({ ...state, selected: state.doc.cues[state.doc.cues.length - 1]!.key });
  const cases: [string, EditorState, string][] = [
    ["delete without a selection", none, "delete-cue"],
    ["split without a selection", none, "split-cue"],
    ["merge the last cue", last(stateOf(two)), "merge-next"],
    ["set start after the end", { ...stateOf(two, { playhead: 4 }) }, "set-start"],
    ["set end before the start", { ...stateOf(two, { playhead: 0.5 }) }, "set-end"],
    ["nudge start past the end", stateOf([{ start: 1, end: 1.05, text: "" }]), "nudge-start-later"],
    ["undo with no history", stateOf(two), "undo"],
    ["redo with no history", stateOf(two), "redo"],
    ["next cue at the last cue", last(stateOf(two)), "next-cue"],
  ];
  for (const [name, state, command] of cases) {
    it(name, () => {
      assert.equal(findCommand(command)!.run(state), null);
    });
  }
});

describe("deleting keeps the notes that stood before a cue", () => {
  it("moves them to the next cue, and undo gives them back", () => {
    const state = stateOf(two, {}, [["NOTE 一つ目の前"], ["NOTE 二つ目の前"]]);
    const after = run(state, "delete-cue")!;
    assert.deepEqual(after.doc.cues[0]!.before, ["NOTE 一つ目の前", "NOTE 二つ目の前"]);
    const undone = undo(after);
    assert.deepEqual(undone.doc.cues.map((c) => c.before), [["NOTE 一つ目の前"], ["NOTE 二つ目の前"]]);
    assert.equal(isDirty(undone), false);
  });
  it("moves the last cue's notes to the end of the file", () => {
    const state = stateOf(two, {}, [[], ["NOTE 最後"]]);
    const selected = { ...state, selected: state.doc.cues[1]!.key };
    const after = run(selected, "delete-cue")!;
    assert.deepEqual(after.doc.trailing, ["NOTE 最後"]);
    assert.equal(after.doc.cues.length, 1);
    const undone = undo(after);
    assert.deepEqual(undone.doc.trailing, []);
    assert.deepEqual(undone.doc.cues[1]!.before, ["NOTE 最後"]);
  });
});

describe("typing and undo", () => {
  it("groups typing into one cue within the pause, and a composition is a step of its own", () => {
    let state = stateOf(two);
    const key = state.doc.cues[0]!.key;
    const type = (text: string, time: number, event: "input.type" | "input.compose" = "input.type") => {
      const tr = setText(state, key, text, event, time, text.length);
      assert.ok(tr);
      state = applyTransaction(state, tr);
    };
    type("一行目\n二行目a", 1000);
    type("一行目\n二行目ab", 1200);
    type("一行目\n二行目abc", 1200 + typingGroupDelay + 1); // after a pause: a new step
    type("一行目\n二行目abc日本語", 3000, "input.compose");
    type("一行目\n二行目abc日本語d", 3100);
    assert.equal(state.history.done.length, 4);
    const texts: string[] = [];
    while (state.history.done.length > 0) {
      state = undo(state);
      texts.push(state.doc.cues[0]!.text);
    }
    assert.deepEqual(texts, ["一行目\n二行目abc日本語", "一行目\n二行目abc", "一行目\n二行目ab", "一行目\n二行目"]);
    assert.equal(isDirty(state), false);
  });

  it("does not group typing into different cues", () => {
    let state = stateOf(two);
    const [a, b] = state.doc.cues;
    state = applyTransaction(state, setText(state, a!.key, "x", "input.type", 0, 1)!);
    state = applyTransaction(state, setText(state, b!.key, "y", "input.type", 10, 1)!);
    assert.equal(state.history.done.length, 2);
  });

  it("a new change after undo drops the redo stack", () => {
    let state = run({ ...stateOf(two), playhead: 20 }, "add-cue")!;
    state = undo(state);
    assert.equal(state.history.undone.length, 1);
    state = run(state, "nudge-end-later")!;
    assert.equal(state.history.undone.length, 0);
    assert.equal(redoTransaction(state), null);
  });

  it("saving makes the state clean; undo past the save makes it dirty again", () => {
    let state = run(stateOf(two), "nudge-end-later")!;
    state = markSaved(state);
    assert.equal(isDirty(state), false);
    state = undo(state);
    assert.equal(isDirty(state), true);
  });
});

describe("typed times", () => {
  it("retimes a cue and reorders the list", () => {
    const state = stateOf(two);
    const key = state.doc.cues[0]!.key;
    const after = applyTransaction(state, setTimes(state, key, 8, 9)!);
    assert.deepEqual(shapes(after).map((s) => s.text), ["次の字幕", "一行目\n二行目"]);
    assert.equal(after.selected, state.selected);
    assert.deepEqual(shapes(undo(after)), two);
  });
});

describe("finding cues", () => {
  const cues: Cue[] = documentOf([
    { start: 0, end: 2, text: "a" },
    { start: 1, end: 5, text: "b" },
    { start: 6, end: 7, text: "c" },
  ]).cues as Cue[];
  const cases: [number, number | null][] = [
    [0, 0],
    [1.5, 1],
    [2.5, 1],
    [5.5, null],
    [6, 2],
    [7, null],
  ];
  for (const [time, index] of cases) {
    it(`the cue at ${time}s`, () => assert.equal(cueIndexAt(cues, time), index));
  }

  it("splits text without a caret at a line or near the middle", () => {
    const table: [string, string][] = [
      ["一\n二\n三", "一\n二"],
      ["こんにちは、世界の皆さん", "こんにちは、"],
      ["abcdef", "abc"],
      ["", ""],
    ];
    for (const [text, first] of table) assert.equal(text.slice(0, splitPoint(text)), first, text);
  });

  it("next problem wraps around to the first cue with a problem", () => {
    const state = stateOf([
      { start: 0, end: 0.2, text: "短い" },
      { start: 1, end: 3, text: "普通" },
      { start: 4, end: 6, text: "」禁則" },
    ]);
    const first = run({ ...state, selected: state.doc.cues[1]!.key }, "next-problem")!;
    assert.equal(selectedIndex(first), 2);
    const wrapped = run(first, "next-problem")!;
    assert.equal(selectedIndex(wrapped), 0);
  });
});

describe("a drag on the waveform is one undo step", () => {
  // Each drag keeps the cue as it was when the drag began.
  const originals = new Map<number, Cue>();
  const retimed = (state: EditorState, index: number, start: number, end: number, group: number) => {
    const cue = state.doc.cues[index]!;
    if (!originals.has(group)) originals.set(group, cue);
    const tr = dragTimes(state, originals.get(group)!, { start, end }, group);
    assert.ok(tr);
    return applyTransaction(state, tr);
  };

  it("folds every move of one drag together; undo goes back to before it, redo to its end", () => {
    const start = stateOf(two);
    let state = retimed(start, 0, 1.1, 3, 1);
    state = retimed(state, 0, 1.2, 3, 1);
    state = retimed(state, 0, 1.35, 3, 1);
    assert.equal(state.history.done.length, 1);
    const undone = undo(state);
    assert.deepEqual(shapes(undone), two);
    assert.equal(isDirty(undone), false);
    assert.deepEqual(shapes(redo(undone))[0], { start: 1.35, end: 3, text: two[0]!.text });
  });

  it("makes a created cue one insert, and a drag back to the start leaves nothing to undo", () => {
    const start = stateOf(two);
    const cue = makeCue({ start: 3.2, end: 3.3 });
    let state = applyTransaction(start, { steps: [{ kind: "insert", cue }], select: cue.key, userEvent: "timing", group: 2 });
    state = retimed(state, 1, 3.2, 4.1, 2);
    state = retimed(state, 1, 3.2, 4.5, 2);
    assert.equal(state.history.done.length, 1);
    assert.deepEqual(state.history.done[0]!.steps.map((step) => step.kind), ["insert"]);
    assert.deepEqual(shapes(undo(state)), two);

    let back = retimed(start, 1, 5.5, 7.5, 3);
    back = retimed(back, 1, 5, 7, 3);
    assert.equal(back.history.done.length, 0);
    assert.equal(isDirty(back), false);
  });

  it("keeps separate drags, and other edits between them, apart", () => {
    let state = retimed(stateOf(two), 0, 1.5, 3, 4);
    state = retimed(state, 0, 1.6, 3, 5);
    state = applyTransaction(state, setTimes(state, state.doc.cues[1]!.key, 5.5, 7)!);
    state = retimed(state, 0, 1.7, 3, 5);
    assert.equal(state.history.done.length, 4);
  });
});
