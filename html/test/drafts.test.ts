// The draft of the working document: written within a second of a change,
// and never replaced or removed while a newly opened video's draft waits for
// the user's answer; an earlier run's work goes only when the user discards
// it or a save has put it into the file.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import type { DraftInfo, Failure } from "../src/backend/bridge";
import { type DraftFinding, DraftOffer, judgeDraft } from "../src/app/draft-offer";
import { type DraftFiles, DraftWriter, type SettledDraft, type Timers, longestDelay, settleDelay } from "../src/app/drafts";
import { setText } from "../src/model/commands";
import { type SubtitleDocument, makeCue, withUntimedTexts } from "../src/model/document";
import { createState, markSaved, redoTransaction, undoTransaction } from "../src/model/state";
import { composeVtt } from "../src/model/vtt";
import { Store } from "../src/app/store";

const video = "/videos/clip.mp4";
const fileText = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n元の字幕\n";
const draftText = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n元の字幕XYZ\n";

/** Timers that move only when the test says, ms. */
class TestClock implements Timers {
  private time = 0;
  private nextId = 1;
  private tasks: { id: number; at: number; run: () => void }[] = [];
  now(): number {
    return this.time;
  }
  start(run: () => void, ms: number): unknown {
    const id = this.nextId++;
    this.tasks.push({ id, at: this.time + ms, run });
    return id;
  }
  stop(handle: unknown): void {
    this.tasks = this.tasks.filter((task) => task.id !== handle);
  }
  /** Runs the timers due within `ms`, in order, letting the writes they start finish. */
  async advance(ms: number): Promise<void> {
    const end = this.time + ms;
    for (;;) {
      const due = this.tasks.filter((task) => task.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      this.tasks = this.tasks.filter((task) => task !== due);
      this.time = due.at;
      due.run();
      await settled();
    }
    this.time = end;
    await settled();
  }
}

/** Lets every promise that can settle now do so. */
function settled(): Promise<void> {
  return new Promise((resolve) => setImmediate(resolve));
}

/** The drafts folder: one text per video, and every call made. */
class TestFiles implements DraftFiles {
  readonly disk = new Map<string, string>();
  readonly calls: string[] = [];
  failing = false;
  async save(videoPath: string, text: string) {
    this.calls.push(`save ${videoPath}`);
    if (this.failing) return { success: false, error: "書けません" };
    this.disk.set(videoPath, text);
    return { success: true };
  }
  async discard(videoPath: string) {
    this.calls.push(`discard ${videoPath}`);
    if (this.failing) return { success: false, error: "消せません" };
    this.disk.delete(videoPath);
    return { success: true };
  }
}

function parsedFile(): SubtitleDocument {
  const cue = makeCue({ start: 1, end: 2, text: "元の字幕" });
  return { header: "WEBVTT", preamble: [], cues: [cue], trailing: [], untimed: [] };
}

/**
 * A writer over a store, with the video's draft from an earlier run on disk
 * when `earlier` is given, switched to the video and its file loaded clean,
 * as the page does when it opens a video.
 */
async function openedVideo(earlier: string | null = draftText) {
  const store = new Store(createState({}), () => {});
  const files = new TestFiles();
  const clock = new TestClock();
  const said: string[] = [];
  const writer = new DraftWriter(store, (message) => said.push(message), files, clock);
  if (earlier !== null) files.disk.set(video, earlier);
  await writer.switchTo(video);
  store.replace(createState({ doc: parsedFile() }));
  const type = (text: string) => {
    const cue = store.state.doc.cues[0]!;
    const tr = setText(store.state, cue.key, text, "input.type", clock.now(), text.length);
    assert.ok(tr);
    store.dispatch(tr);
  };
  const undo = () => store.dispatch(undoTransaction(store.state)!);
  const redo = () => store.dispatch(redoTransaction(store.state)!);
  const save = () => store.replace(markSaved(store.state, store.state.doc));
  return { store, files, clock, said, writer, type, undo, redo, save };
}

describe("draft timing", () => {
  it("writes a single change once the typing has paused, and not before", async () => {
    const { files, clock, writer, type } = await openedVideo(null);
    writer.settle(video, { kind: "none" });
    type("元の字幕X");
    await clock.advance(settleDelay - 1);
    assert.equal(files.disk.get(video), undefined);
    await clock.advance(1);
    assert.equal(files.disk.get(video), draftText.replace("XYZ", "X"));
  });

  it("never lags more than a second behind typing that does not pause", async () => {
    const { store, files, clock, writer, type } = await openedVideo(null);
    writer.settle(video, { kind: "none" });
    const typedAt = new Map<string, number>();
    let text = "元の字幕";
    for (let step = 0; step < 40; step += 1) {
      text += "あ";
      type(text);
      typedAt.set(composeVtt(store.state.doc).text, clock.now());
      await clock.advance(100);
      const onDisk = files.disk.get(video);
      // Nothing typed before the last second is missing from the disk.
      if (clock.now() >= longestDelay) {
        assert.ok(onDisk !== undefined, `nothing written by ${clock.now()} ms`);
        assert.ok(clock.now() - typedAt.get(onDisk)! <= longestDelay, `the draft at ${clock.now()} ms is too old`);
      }
    }
  });
});

describe("a video's draft before its load has settled", () => {
  it("is neither removed nor replaced, whatever the document does meanwhile", async () => {
    const { files, clock, writer, type, save } = await openedVideo();
    await clock.advance(5000);
    type("ほかの文");
    save();
    await clock.advance(5000);
    await writer.flush();
    await writer.discard();
    assert.deepEqual(files.calls, []);
    assert.equal(files.disk.get(video), draftText);
  });

  it("is left alone when another video is opened instead", async () => {
    const { files, clock, writer } = await openedVideo();
    await writer.switchTo("/videos/other.mp4");
    await clock.advance(5000);
    assert.deepEqual(files.calls, []);
    assert.equal(files.disk.get(video), draftText);
  });
});

describe("once the load has settled", () => {
  // What each kind of settled draft leaves on disk: with the document clean,
  // after an edit, after undoing it, and after a save.
  const cases: {
    name: string;
    disk: SettledDraft;
    earlier: string | null;
    clean: string | undefined;
    undone: string | undefined;
  }[] = [
    { name: "no draft", disk: { kind: "none" }, earlier: null, clean: undefined, undone: undefined },
    { name: "a draft equal to the file", disk: { kind: "same-as-file", text: fileText }, earlier: fileText, clean: undefined, undone: undefined },
    // An earlier run's work stays until a save, even when the edits are undone.
    { name: "an earlier run's work", disk: { kind: "earlier-work", text: draftText }, earlier: draftText, clean: draftText, undone: "edited" },
    { name: "a draft not known", disk: { kind: "earlier-work", text: null }, earlier: draftText, clean: draftText, undone: "edited" },
  ];
  for (const { name, disk, earlier, clean, undone } of cases) {
    it(name, async () => {
      const { files, clock, writer, type, undo, save } = await openedVideo(earlier);
      writer.settle(video, disk);
      await clock.advance(longestDelay);
      assert.equal(files.disk.get(video), clean, "clean");
      type("元の字幕ABC");
      await clock.advance(longestDelay);
      const edited = draftText.replace("XYZ", "ABC");
      assert.equal(files.disk.get(video), edited, "edited");
      undo();
      await clock.advance(longestDelay);
      assert.equal(files.disk.get(video), undone === "edited" ? edited : undone, "undone");
      type("元の字幕DEF");
      save();
      await writer.flush();
      assert.equal(files.disk.get(video), undefined, "saved");
    });
  }

  it("a settle for a video no longer open changes nothing", async () => {
    const { files, clock, writer } = await openedVideo();
    await writer.switchTo("/videos/other.mp4");
    writer.settle(video, { kind: "none" });
    writer.settle("/videos/other.mp4", { kind: "none" });
    await clock.advance(longestDelay);
    assert.deepEqual(files.calls, []);
  });

  it("says so when the draft cannot be written, and when it can again", async () => {
    const { files, clock, said, writer, type } = await openedVideo(null);
    writer.settle(video, { kind: "none" });
    files.failing = true;
    type("元の字幕A");
    await clock.advance(longestDelay);
    type("元の字幕AB");
    await clock.advance(longestDelay);
    assert.deepEqual(said, ["下書きを保存できません: 書けません"]);
    files.failing = false;
    type("元の字幕ABC");
    await clock.advance(longestDelay);
    assert.deepEqual(said.slice(1), ["下書きを保存できるようになりました。"]);
  });
});

describe("untimed cues in a draft", () => {
  it("are drafted as their NOTE blocks, and a draft holding them is offered back with them", async () => {
    const { store, files, clock, writer } = await openedVideo(null);
    writer.settle(video, { kind: "none" });
    const before = store.state.doc;
    store.dispatch({ steps: [{ kind: "document", before, after: withUntimedTexts(before, ["台本一", "台本二"]) }], userEvent: "edit" });
    const second = store.state.doc.untimed[1]!;
    store.dispatch(setText(store.state, second.key, "台本二です", "input.type", clock.now(), 5)!);
    await clock.advance(longestDelay);
    const drafted = files.disk.get(video);
    assert.equal(drafted, fileText + "\nNOTE 未タイミング\n台本一\n\nNOTE 未タイミング\n台本二です\n");
    const finding = judgeDraft({ success: true, exists: true, content: drafted!, draft_path: "/d", modified: 0 }, parsedFile());
    assert.equal(finding.kind, "offer");
    if (finding.kind === "offer") assert.deepEqual(finding.doc.untimed.map((cue) => cue.text), ["台本一", "台本二です"]);
  });
});

describe("judging a draft against the file", () => {
  const info = (fields: Partial<DraftInfo>): DraftInfo => ({
    success: true,
    exists: true,
    content: draftText,
    draft_path: "/state/drafts/clip.mp4.1234",
    modified: 1700000000,
    ...fields,
  });
  const cases: [string, DraftInfo | Failure, DraftFinding["kind"]][] = [
    ["the back end failed", { success: false, error: "読めません" }, "failed"],
    ["no draft", info({ exists: false, content: "" }), "none"],
    ["the same as the file", info({ content: fileText }), "same-as-file"],
    ["not a subtitle document", info({ content: "壊れた下書き" }), "unreadable"],
    ["work to restore", info({}), "offer"],
  ];
  for (const [name, reply, kind] of cases) {
    it(name, () => assert.equal(judgeDraft(reply, parsedFile()).kind, kind));
  }
});

/** A question on screen: what it asked, and the answer the test gives. */
interface Asked {
  title: string;
  answer: (value: string) => void;
}

async function offeredDraft() {
  const opened = await openedVideo();
  const asked: Asked[] = [];
  const ask = <T extends string>(options: { title: string }) =>
    new Promise<T>((resolve) => asked.push({ title: options.title, answer: (value) => resolve(value as T) }));
  const offer = new DraftOffer(opened.store, opened.writer, (message) => opened.said.push(message), ask);
  let open = true;
  const finding = judgeDraft(
    { success: true, exists: true, content: draftText, draft_path: "/d", modified: 0 },
    opened.store.state.doc,
  );
  const settling = offer.settle(video, finding, () => open);
  await settled();
  return { ...opened, asked, offer, settling, closeVideo: () => (open = false) };
}

describe("the question about a draft", () => {
  it("keeps the draft while it waits, and a close request asks again; closing leaves the draft", async () => {
    const { files, clock, asked, offer } = await offeredDraft();
    assert.equal(asked.length, 1);
    assert.ok(offer.isAsking());
    await clock.advance(5000);
    assert.deepEqual(files.calls, []);

    const cancelled = offer.confirmClose();
    await settled();
    assert.equal(asked[1]?.title, "下書きの確認が済んでいません");
    assert.equal(await offer.confirmClose(), false, "a second request while the first is asked");
    asked[1]!.answer("cancel");
    assert.equal(await cancelled, false);

    const closing = offer.confirmClose();
    await settled();
    asked[2]!.answer("close");
    assert.equal(await closing, true);
    assert.equal(files.disk.get(video), draftText);
    assert.deepEqual(files.calls, []);
  });

  it("破棄 removes the draft, and edits afterwards are drafted afresh", async () => {
    const { files, clock, asked, settling, type } = await offeredDraft();
    asked[0]!.answer("discard");
    await settling;
    assert.equal(files.disk.get(video), undefined);
    type("元の字幕あ");
    await clock.advance(longestDelay);
    assert.equal(files.disk.get(video), draftText.replace("XYZ", "あ"));
  });

  it("復元 brings the work back, and the draft stays until a save", async () => {
    const { store, files, clock, asked, offer, settling, undo, redo, save, writer } = await offeredDraft();
    asked[0]!.answer("restore");
    await settling;
    assert.equal(offer.isAsking(), false);
    assert.equal(store.state.doc.cues[0]?.text, "元の字幕XYZ");
    await clock.advance(longestDelay);
    assert.equal(files.disk.get(video), draftText);
    undo();
    await clock.advance(longestDelay);
    assert.equal(files.disk.get(video), draftText, "undoing the restore keeps the draft");
    redo();
    save();
    await writer.flush();
    assert.equal(files.disk.get(video), undefined);
  });

  it("an answer that comes after another video was opened changes nothing", async () => {
    const { store, files, clock, asked, settling, closeVideo, writer } = await offeredDraft();
    closeVideo();
    await writer.switchTo("/videos/other.mp4");
    const before = store.state.doc;
    asked[0]!.answer("discard");
    await settling;
    await clock.advance(longestDelay);
    assert.equal(store.state.doc, before);
    assert.deepEqual(files.calls, []);
  });
});

describe("a draft that is not offered", () => {
  const cases: [string, DraftFinding, string[]][] = [
    // name, finding, what the writer does with an edit then undone
    ["none", { kind: "none" }, ["save", "discard"]],
    ["failed to look", { kind: "failed", error: "読めません" }, ["save"]],
    // Nothing is written over a draft that cannot be read.
    ["unreadable", { kind: "unreadable", text: "壊れた", path: "/d", error: "x" }, []],
  ];
  for (const [name, finding, calls] of cases) {
    it(name, async () => {
      const { files, clock, writer, store, said, type, undo } = await openedVideo(finding.kind === "none" ? null : "壊れた");
      const offer = new DraftOffer(store, writer, (message) => said.push(message), () => {
        throw new Error("nothing is asked");
      });
      await offer.settle(video, finding, () => true);
      type("元の字幕あ");
      await clock.advance(longestDelay);
      undo();
      await clock.advance(longestDelay);
      assert.deepEqual(files.calls.map((call) => call.split(" ")[0]), calls);
    });
  }
});
