// The player's text track kept in line with the cues: edits touch only the
// cues they change, a long file goes in by slices, and edits made while the
// slices run end up in the track all the same.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { deleteCue, setText } from "../src/model/commands";
import { type Cue, type SubtitleDocument, makeCue } from "../src/model/document";
import { type EditorState, applyTransaction, createState } from "../src/model/state";
import type { Transaction } from "../src/model/transaction";
import { TrackSync, cuesAddedAtOnce } from "../src/view/track-sync";

/** A track that records what it holds and every call made to it. */
class FakeTrack {
  readonly held = new Map<number, Cue>();
  private nextHandle = 1;
  adds = 0;
  removes = 0;

  add(cue: Cue): number | null {
    if (cue.end <= cue.start) return null;
    this.adds++;
    const handle = this.nextHandle++;
    this.held.set(handle, cue);
    return handle;
  }

  remove(handle: number): void {
    assert.ok(this.held.delete(handle), `handle ${handle} removed twice or never added`);
    this.removes++;
  }

  /** What a player would show: start, end and text, in time order. */
  contents(): string[] {
    return [...this.held.values()].sort((a, b) => a.start - b.start || a.key - b.key).map((c) => `${c.start}-${c.end} ${c.text}`);
  }
}

function contentsOf(cues: readonly Cue[]): string[] {
  return cues.filter((c) => c.end > c.start).map((c) => `${c.start}-${c.end} ${c.text}`);
}

function stateWith(count: number): EditorState {
  const cues = Array.from({ length: count }, (_, i) => makeCue({ start: i, end: i + 0.5, text: `字幕${i}` }));
  const doc: SubtitleDocument = { header: "WEBVTT", preamble: [], cues, trailing: [], untimed: [] };
  return createState({ doc });
}

/** The sync under test, wired to a fake track, a state that edits move on, and tasks run by hand. */
function rig(initial: EditorState) {
  const track = new FakeTrack();
  const tasks: (() => void)[] = [];
  let state = createState({});
  const sync = new TrackSync<number>(track, () => state.doc.cues, (task) => tasks.push(task));
  const replace = (next: EditorState, tr: Transaction | null) => {
    const previous = state;
    state = next;
    sync.update(state.doc.cues, previous.doc.cues, tr);
  };
  const edit = (tr: Transaction | null) => {
    assert.ok(tr, "the edit applies");
    replace(applyTransaction(state, tr), tr);
  };
  const runTasks = (limit = Infinity) => {
    let run = 0;
    while (tasks.length > 0 && run < limit) {
      tasks.shift()!();
      run++;
    }
    return run;
  };
  replace(initial, null);
  return { track, sync, edit, runTasks, replace, state: () => state };
}

describe("the player's track", () => {
  it("takes a short file at once and an edit by touching only the cue it changes", () => {
    const r = rig(stateWith(10));
    assert.equal(r.runTasks(), 0);
    assert.deepEqual(r.track.contents(), contentsOf(r.state().doc.cues));
    const before = { adds: r.track.adds, removes: r.track.removes };
    const cue = r.state().doc.cues[4]!;
    r.edit(setText(r.state(), cue.key, "直した", "input.type", 0, null));
    assert.deepEqual({ adds: r.track.adds - before.adds, removes: r.track.removes - before.removes }, { adds: 1, removes: 1 });
    assert.deepEqual(r.track.contents(), contentsOf(r.state().doc.cues));
  });

  it("takes a long file by slices, one task each, and holds every cue once they have run", () => {
    const count = 5 * cuesAddedAtOnce + 17;
    const r = rig(stateWith(count));
    assert.equal(r.track.held.size, 0, "nothing goes in before the first slice");
    assert.equal(r.runTasks(1), 1);
    assert.equal(r.track.held.size, cuesAddedAtOnce);
    assert.equal(r.runTasks(), 5);
    assert.equal(r.sync.busy, false);
    assert.deepEqual(r.track.contents(), contentsOf(r.state().doc.cues));
  });

  it("ends with the edited cues when edits come while the slices run", () => {
    const r = rig(stateWith(4 * cuesAddedAtOnce));
    r.runTasks(1);
    // One cue already in the track goes, one not yet in it gets a new text.
    r.edit({ ...deleteCue({ ...r.state(), selected: r.state().doc.cues[5]!.key })! });
    const late = r.state().doc.cues[3 * cuesAddedAtOnce]!;
    r.edit(setText(r.state(), late.key, "あとで直した", "input.type", 0, null));
    // And a whole new document replaces this one in the middle of it all.
    r.runTasks(1);
    const other = stateWith(cuesAddedAtOnce + 50);
    const replaced = { ...other, doc: { ...other.doc, cues: other.doc.cues.map((c) => ({ ...c, text: `別の${c.text}` })) } };
    r.replace(replaced, null);
    r.runTasks();
    assert.equal(r.sync.busy, false);
    assert.deepEqual(r.track.contents(), contentsOf(replaced.doc.cues));
  });

  it("ends with the edits made while the slices run, when no other document comes", () => {
    const r = rig(stateWith(3 * cuesAddedAtOnce));
    r.runTasks(1);
    r.edit(deleteCue({ ...r.state(), selected: r.state().doc.cues[2]!.key }));
    const late = r.state().doc.cues[2 * cuesAddedAtOnce + 3]!;
    r.edit(setText(r.state(), late.key, "あとで直した", "input.type", 0, null));
    r.runTasks();
    assert.deepEqual(r.track.contents(), contentsOf(r.state().doc.cues));
    assert.ok(r.track.contents().includes(`${late.start}-${late.end} あとで直した`));
    // Once in line, edits are taken one by one again.
    const before = r.track.adds;
    const cue = r.state().doc.cues[0]!;
    r.edit(setText(r.state(), cue.key, "最後", "input.type", 0, null));
    assert.equal(r.track.adds - before, 1);
    assert.equal(r.runTasks(), 0);
  });
});
