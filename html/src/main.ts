// Wiring only: makes the store, the views and the flows, connects them (the
// views to the flows through the small interfaces app/ declares), and starts.
// What each command does is in app/; what the page shows, in view/.

import {
  type CloseQuestionTimeoutMessage,
  type WaveformDoneMessage,
  type WaveformProgressMessage,
  answerCloseRequests,
  onBackendMessage,
  restartNotice,
} from "./backend/bridge";
import { CloseFlow } from "./app/close-flow";
import { appActions } from "./app/command-table";
import { Commands } from "./app/commands";
import { DraftOffer } from "./app/draft-offer";
import { DraftWriter } from "./app/drafts";
import { KeyRouter } from "./app/key-router";
import { LoadFlow, QuestionTurn } from "./app/load-flow";
import { RebreakFlow } from "./app/rebreak-flow";
import { SubtitleSaver } from "./app/saving";
import { installSeam } from "./app/seam";
import { SettingsFlow } from "./app/settings-flow";
import { Store } from "./app/store";
import { SubtitleTransfer } from "./app/subtitle-transfer";
import { TapMode } from "./app/tap-mode";
import { displayCombination } from "./model/keymap";
import { createState, selectedCue } from "./model/state";
import { CueEditor } from "./view/cue-editor";
import { CueList } from "./view/cue-list";
import { pageQuestions as questions } from "./view/dialogs";
import { byId, isTextField, postTask } from "./view/dom";
import { HelpOverlay } from "./view/help";
import { editKeys } from "./view/key-dialog";
import { MusicPanel } from "./view/music/music-panel";
import { PageFrame } from "./view/page-frame";
import { Player } from "./view/player";
import { editProfile } from "./view/profile-dialog";
import { StatusBar } from "./view/status-bar";
import { TapOverlay } from "./view/tap-overlay";
import { Waveform } from "./view/waveform/waveform";

// The next frame shows a change; a task queued from its animation callbacks runs once it has been rendered.
const store = new Store(createState({}), (task) => requestAnimationFrame(() => postTask(task)));
const player = new Player(store);
const status = new StatusBar(store);
const say = (message: string, kind?: "error" | "info") => status.say(message, kind);
const editor = new CueEditor(store, say);
const list = new CueList(
  store,
  (index) => void commands.pick(index),
  () => !player.video.paused,
);
const music = new MusicPanel(player.video, say, store);
const drafts = new DraftWriter(store, say);
const saver = new SubtitleSaver(store, drafts, say, questions.ask);
const draftOffer = new DraftOffer(store, drafts, say, questions.ask);
const editable = () => load.editable();
const tap = new TapMode(
  store,
  {
    time: () => player.time(),
    seek: (seconds) => player.seek(seconds),
    play: () => player.play(),
    pause: () => player.video.pause(),
    get playbackRate() {
      return player.video.playbackRate;
    },
    setPlaybackRate: (rate) => player.setPlaybackRate(rate),
    onRateChange: (listener) => player.video.addEventListener("ratechange", listener),
  },
  new TapOverlay(),
  say,
  editable,
  () => questions.isOpen(),
);
const rebreak = new RebreakFlow(
  store,
  say,
  () => (settings.keys.table.get("rebreak-lines") ?? []).map(displayCombination).join(" / ") || "「改行を整える」",
  editable,
  questions,
);
const labelOf = (name: string): string => commands.labelOf(name);
const help = new HelpOverlay(() => settings.keys.groups, labelOf);
const waveform = new Waveform(
  store,
  {
    playerTime: () => player.time(),
    playing: () => !player.video.paused,
    seek: (seconds) => void player.seek(seconds),
    editText: () => editor.focusText(),
    editable,
  },
  (mode) => void settings.setFollowMode(mode),
);
const transfer: SubtitleTransfer = new SubtitleTransfer(store, () => load.openFile(), say, questions.ask);
const frame = new PageFrame((id) => void settings.chooseProfile(id));
const settings: SettingsFlow = new SettingsFlow(
  store,
  {
    showProfiles: (profiles, chosenId) => frame.showProfiles(profiles, chosenId),
    setFollowMode: (mode) => waveform.setFollowMode(mode),
    editKeys,
    editProfile,
    closeHelp: () => help.close(),
    questionOpen: () => questions.isOpen(),
  },
  labelOf,
  say,
);
const turn = new QuestionTurn();
const load: LoadFlow = new LoadFlow(
  store,
  frame,
  { player: { pause: () => player.video.pause(), load: (url) => player.load(url), unload: () => player.unload() }, waveform, music, list },
  drafts,
  draftOffer,
  saver,
  transfer,
  questions,
  turn,
  say,
  restartNotice(),
);
const closing = new CloseFlow(store, drafts, draftOffer, music, questions, turn, () => load.save(), () => window.close());
const commands: Commands = new Commands(
  store,
  appActions(store, {
    load,
    transfer,
    settings,
    tap,
    rebreak,
    player: {
      togglePlay: () => player.togglePlay(),
      seekBy: (seconds) => player.seekBy(seconds),
      stepFrame: (direction) => player.stepFrame(direction),
      setRate: (direction) => player.setRate(direction),
      playRange: (start, end, loop) => player.playRange(start, end, loop),
      looping: () => player.looping(),
      stopLoop: () => player.stopLoop(),
      pause: () => player.video.pause(),
    },
    waveform,
    help,
    editor,
    list: { focus: () => byId("cue-list").focus() },
  }),
  {
    playerTime: () => player.time(),
    seek: (seconds) => player.seek(seconds),
    looping: () => player.looping(),
    focusText: () => editor.focusText(),
    say: (message) => status.say(message),
    editable,
  },
);
const keys = new KeyRouter(() => settings.keys, commands, {
  composing: () => editor.isComposing(),
  questionOpen: () => questions.isOpen(),
  helpOpen: () => help.isOpen(),
  closeHelp: () => help.close(),
  inTextField: isTextField,
}, (message) => status.say(message));

// The back end's messages.
onBackendMessage<CloseQuestionTimeoutMessage>("close_question_timeout", () => closing.waitOver());
onBackendMessage<WaveformProgressMessage>("waveform_progress", (m) => waveform.progress(m.generation, m.samples));
onBackendMessage<WaveformDoneMessage>("waveform_done", (m) => {
  if (!waveform.done(m)) return;
  // The editing goes on; the user learns why the waveform ends where it does.
  if (!m.complete) status.say(m.error ?? "音声を最後まで読み込めませんでした。", "error");
});

// Keys and buttons: each names a command.
document.addEventListener("keydown", (event) => keys.onKey(event));
for (const button of document.querySelectorAll<HTMLElement>("[data-action]")) {
  button.addEventListener("click", () => void commands.run(button.dataset["action"]!));
}
const buttons: [id: string, command: string][] = [
  ["open-video", "open-video"],
  ["empty-open", "open-video"],
  ["save", "save"],
  ["import-subtitles", "import-subtitles"],
  ["export-srt", "export-srt"],
  ["file-encoding", "reread-encoding"],
  ["show-help", "help"],
];
for (const [id, command] of buttons) byId(id).addEventListener("click", () => void commands.run(command));
byId("edit-profile").addEventListener("click", () => void settings.editProfile());
byId("key-settings").addEventListener("click", () => void commands.run("key-settings"));
// The button for every cue goes straight to the question.
byId("rebreak-all").addEventListener("click", () => void rebreak.run("ask"));
byId("cue-list").addEventListener("keydown", (event) => {
  if (event.isComposing || event.altKey || event.ctrlKey) return;
  if (event.key === "ArrowUp" || event.key === "ArrowDown") {
    event.preventDefault();
    void commands.run(event.key === "ArrowUp" ? "previous-cue" : "next-cue");
  }
});

// The player's measurements and loop follow the state.
player.whenFrameRateKnown((frameRate) => {
  const state = store.state;
  // A rate read from the file is exact; a measured one only stands in for a missing one.
  if (state.video && !state.video.exactFrameTiming && Math.abs(state.video.frameRate - frameRate) > 0.01) {
    store.replace({ ...state, video: { ...state.video, frameRate } });
  }
});
store.subscribe((state, previous) => {
  if (state.selected !== previous.selected || state.doc !== previous.doc) {
    const cue = selectedCue(state);
    if (cue && player.looping()) player.retargetLoop(cue.start, cue.end);
  }
});
answerCloseRequests(() => closing.canClose());

installSeam({ store, commands, tap, player, closeWatch: closing.closeWatch, metrics: load.metrics, waveform, music });
console.log("Mirelka page ready");
void (async () => {
  const notice = restartNotice();
  if (notice) status.say(notice, "error");
  await settings.load();
  await load.loadCurrentVideo();
})();
