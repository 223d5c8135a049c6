// The editor page in the real program under Xvfb: keys pressed through the X
// server (xdotool), the page read through window.mirelkaEditor, files
// compared byte for byte.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "media/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/editor_support.h"
#include "tests/support.h"

namespace {

using namespace std::chrono_literals;
using e2e::choose;
using e2e::drafts_of;
using e2e::editor_state;
using e2e::environment;
using e2e::focus_main_window;
using e2e::press;
using e2e::program_for;
using e2e::type_text;
using e2e::wait_for_dialog;
using e2e::start_editor;
using e2e::WebDriverSession;
using nlohmann::json;
using test_support::ScratchDir;

// A file in the canonical form the editor writes: a header with text, a
// STYLE block, NOTE blocks before and between cues and at the end,
// identifiers, settings, a two-line cue, tags and entities.
const std::string kCanonicalFixture =
    "WEBVTT - 確認用\n"
    "Kind: captions\n"
    "\n"
    "STYLE\n"
    "::cue(.yellow) { color: yellow; }\n"
    "\n"
    "NOTE 最初のメモ\n"
    "\n"
    "intro\n"
    "00:00:01.000 --> 00:00:03.000 line:90% align:start\n"
    "こんにちは、世界。\n"
    "二行目です\n"
    "\n"
    "NOTE 間のメモ\n"
    "\n"
    "00:00:04.000 --> 00:00:06.000\n"
    "<ruby>漢字<rt>かんじ</rt></ruby>の<i>読み</i> &amp; ABC\n"
    "\n"
    "00:00:07.000 --> 00:00:08.500\n"
    "<c.yellow>最後の字幕</c>\n"
    "\n"
    "NOTE 終わりのメモ\n";

std::string read(const std::string& path) { return test_support::read_file(path); }

// A WebVTT file of `count` one-line cues, one every `step_ms` from 1 s on,
// each shown `shown_ms`, their texts `prefix` and their index.
std::string short_cues(int count, int step_ms, int shown_ms, const std::string& prefix) {
  std::string vtt = "WEBVTT\n";
  for (int i = 0; i < count; ++i) {
    const int start_ms = 1000 + step_ms * i;
    char times[64];
    std::snprintf(times, sizeof times, "00:00:%02d.%03d --> 00:00:%02d.%03d", start_ms / 1000, start_ms % 1000,
                  (start_ms + shown_ms) / 1000, (start_ms + shown_ms) % 1000);
    vtt += "\n" + std::string(times) + "\n" + prefix + std::to_string(i) + "\n";
  }
  return vtt;
}

// The selected cue as the editor shows it, or null.
json selected_cue(WebDriverSession& session) {
  return session.execute("const s = window.mirelkaEditor.state(); return s.selected === null ? null : s.cues[s.selected];");
}

void wait_for_selected(WebDriverSession& session, const std::string& what, const std::function<bool(const json&)>& accept) {
  session.wait_for("const s = window.mirelkaEditor.state(); return s.selected === null ? null : s.cues[s.selected];",
                   [&](const json& cue) { return cue.is_object() && accept(cue); }, 10s, what);
}

void seek(WebDriverSession& session, double seconds) {
  session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.seek(arguments[0]).then(() => done(true));",
                        json::array({seconds}));
}

// Answers "保存しない" to the question asked on closing, and waits for the
// window to go. The click is made by the page a moment after the command has
// answered: a WebDriver click waits for the page, which may be gone by then,
// and the command would fail with an unknown error.
void close_by_discarding(WebDriverSession& session) {
  session.execute("setTimeout(() => document.querySelector(\"#modal-root button[data-choice='discard']\").click(), 0);");
  e2e::wait_for_no_window(e2e::kMainWindowName, 30s);
}

// Opens a video with a canonical subtitle file beside it, edits from the
// keyboard (split at the playhead, add a cue and type into it, set an edge at
// the playhead, undo and redo), saves with Ctrl+S and compares both files.
TEST(EditorE2E, EditsFromTheKeyboardAndSavesBothFilesExactly) {
  ScratchDir dir;
  const std::string clip = dir.file("編集 テスト.mp4");
  e2e::make_playable_clip(clip, 16.0);
  test_support::write_file(dir.file("編集 テスト.vtt"), kCanonicalFixture);
  const auto driven = start_editor({clip});
  auto& session = *driven;

  json state = editor_state(session);
  ASSERT_EQ(state["cues"].size(), 3u) << state.dump();
  EXPECT_EQ(state["cues"][0], (json{{"id", "intro"}, {"start", 1.0}, {"end", 3.0}, {"settings", "line:90% align:start"},
                                    {"text", "こんにちは、世界。\n二行目です"}}));
  EXPECT_EQ(state["dirty"], false);

  // Saved without edits, the file comes back byte for byte.
  focus_main_window(session);
  session.execute("document.getElementById('edit-text').focus();");
  press(session, "ctrl+s");
  session.wait_for("return document.getElementById('status-message').textContent;",
                   [](const json& text) { return text.get<std::string>().starts_with("保存しました"); }, 30s, "the save");
  EXPECT_EQ(read(dir.file("編集 テスト.vtt")), kCanonicalFixture);

  // Split the first cue at 2 s: the text splits at its line break.
  session.execute("window.mirelkaEditor.select(0); document.getElementById('edit-text').blur(); document.getElementById('cue-list').focus();");
  seek(session, 2.0);
  press(session, "alt+s");
  EXPECT_EQ(editor_state(session)["cues"].size(), 4u);
  // Add a cue at 10 s (it runs to 12 s) and type into it; the new cue's text field has the focus.
  seek(session, 10.0);
  press(session, "alt+Return");
  EXPECT_EQ(session.execute("return document.activeElement.id;"), "edit-text");
  type_text(session, "ABC");
  wait_for_selected(session, "the typed text in the cue", [](const json& cue) { return cue["text"] == "ABC"; });
  // The views around the field follow the typing a frame later: the list's
  // row and the line width beside the field (three half-width characters).
  const auto shown_text = [&](const std::string& what, const std::string& selector, int nth, const std::string& expected) {
    session.wait_for("return document.querySelectorAll('" + selector + "')[" + std::to_string(nth) +
                         "]?.textContent ?? null;",
                     [&](const json& text) { return text == expected; }, 5s, what);
  };
  shown_text("the typed text in the list", ".cue-row.selected .c-text", 0, "ABC");
  shown_text("the typed text's width", "#line-widths", 0, "1.5");
  // Retime its start to 10.52 s at the playhead (a frame's start: the clip has
  // 25 frames a second), nudge its end, undo and redo the nudge.
  seek(session, 10.52);
  press(session, "alt+bracketleft");
  EXPECT_EQ(selected_cue(session)["start"], 10.52);
  press(session, "alt+4");
  EXPECT_EQ(selected_cue(session)["end"], 12.1);
  press(session, "ctrl+z");
  EXPECT_EQ(selected_cue(session)["end"], 12.0);
  shown_text("the list's end time after undo", ".cue-row.selected .c-time", 1, "00:00:12.000");
  press(session, "ctrl+y");
  EXPECT_EQ(selected_cue(session)["end"], 12.1);
  shown_text("the list's end time after redo", ".cue-row.selected .c-time", 1, "00:00:12.100");
  press(session, "ctrl+s");
  session.wait_for("return window.mirelkaEditor.state().dirty;", [](const json& dirty) { return dirty == false; }, 30s,
                   "the save");

  const std::string expected_vtt =
      "WEBVTT - 確認用\n"
      "Kind: captions\n"
      "\n"
      "STYLE\n"
      "::cue(.yellow) { color: yellow; }\n"
      "\n"
      "NOTE 最初のメモ\n"
      "\n"
      "intro\n"
      "00:00:01.000 --> 00:00:02.000 line:90% align:start\n"
      "こんにちは、世界。\n"
      "\n"
      "00:00:02.000 --> 00:00:03.000 line:90% align:start\n"
      "二行目です\n"
      "\n"
      "NOTE 間のメモ\n"
      "\n"
      "00:00:04.000 --> 00:00:06.000\n"
      "<ruby>漢字<rt>かんじ</rt></ruby>の<i>読み</i> &amp; ABC\n"
      "\n"
      "00:00:07.000 --> 00:00:08.500\n"
      "<c.yellow>最後の字幕</c>\n"
      "\n"
      "00:00:10.520 --> 00:00:12.100\n"
      "ABC\n"
      "\n"
      "NOTE 終わりのメモ\n";
  EXPECT_EQ(read(dir.file("編集 テスト.vtt")), expected_vtt);
  const std::string expected_list =
      "1\t00:00:01.000\t00:00:02.000\tこんにちは、世界。\n"
      "2\t00:00:02.000\t00:00:03.000\t二行目です\n"
      "3\t00:00:04.000\t00:00:06.000\t<ruby>漢字<rt>かんじ</rt></ruby>の<i>読み</i> &amp; ABC\n"
      "4\t00:00:07.000\t00:00:08.500\t<c.yellow>最後の字幕</c>\n"
      "5\t00:00:10.520\t00:00:12.100\tABC\n";
  EXPECT_EQ(read(dir.file("編集 テスト_listJ.txt")), expected_list);

  const std::string png = session.screenshot_png();
  std::ofstream(environment().artifacts / "editor.png", std::ios::binary) << png;
}

// The program is killed after an edit; started again, it offers the draft,
// and restoring it brings the edit back.
TEST(EditorE2E, RestoresTheDraftAfterTheProgramIsKilled) {
  ScratchDir dir;
  const std::string clip = dir.file("draft.mp4");
  e2e::make_playable_clip(clip, 6.0);
  const std::string original = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n元の字幕\n";
  test_support::write_file(dir.file("draft.vtt"), original);
  const std::string edited = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n元の字幕XYZ\n";
  {
    // Edited from the keyboard alone; the driver only shows when the page is
    // ready for the keys.
    const auto driven = start_editor({clip});
    auto& session = *driven;
    session.wait_for("return window.mirelkaEditor.state().selected;", [](const json& index) { return index == 0; }, 30s,
                     "the first cue to be selected");
    focus_main_window(session);
    press(session, "Return");  // into the selected cue's text
    press(session, "End");
    type_text(session, "XYZ");
    // The draft is written within a second of the change.
    e2e::wait_until([&] {
      const auto drafts = drafts_of("draft.mp4");
      return drafts.size() == 1 && read(drafts.front()) == edited;
    }, 30s, "the draft to be written");
    const pid_t program = program_for(clip);
    ASSERT_GT(program, 0);
    ::kill(program, SIGKILL);  // without a chance to save or ask
  }
  e2e::wait_for_no_window(e2e::kMainWindowName, 30s);
  EXPECT_EQ(read(dir.file("draft.vtt")), original);
  const auto drafts = drafts_of("draft.mp4");
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(read(drafts.front()), edited);

  const auto driven = start_editor({clip});
  auto& session = *driven;
  wait_for_dialog(session, "復元");
  choose(session, "restore");
  const json state = editor_state(session);
  EXPECT_EQ(state["cues"][0]["text"], "元の字幕XYZ");
  EXPECT_EQ(state["dirty"], true);
  // Saved, the draft has done its work and is gone: a new start offers nothing.
  EXPECT_EQ(session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.run('save').then(done);"),
            true);
  EXPECT_EQ(read(dir.file("draft.vtt")), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n元の字幕XYZ\n");
  session.wait_for("return true;", [&](const json&) { return drafts_of("draft.mp4").empty(); }, 10s,
                   "the draft to be removed after the save");
}

// A subtitle file that is not UTF-8 is reported, the editor starts with no
// cues, and the first save asks before replacing it.
TEST(EditorE2E, AnUnreadableFileIsReportedAndNotOverwrittenWithoutAsking) {
  ScratchDir dir;
  const std::string clip = dir.file("unreadable.mp4");
  e2e::make_playable_clip(clip, 4.0);
  // "WEBVTT", a cue, and bytes that no encoding reads (0xFF is in none of
  // UTF-8, Shift_JIS and EUC-JP); the user declines to choose one.
  const std::string unreadable = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n\x82\xb1\xff\xff\xfd\n";
  test_support::write_file(dir.file("unreadable.vtt"), unreadable);
  // The question comes while the cues are being read, before the editor is ready.
  const auto driven = e2e::start_driven_program({clip});
  auto& session = *driven;
  wait_for_dialog(session, "文字コードを判別できませんでした");
  choose(session, "none");
  wait_for_dialog(session, "読み込めませんでした");
  choose(session, "ok");
  EXPECT_EQ(editor_state(session)["cues"].size(), 0u);

  EXPECT_EQ(session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.run('add-cue').then(done);"),
            true);
  session.execute("window.mirelkaEditor.run('save');");
  wait_for_dialog(session, "置き換え");
  choose(session, "cancel");
  EXPECT_EQ(read(dir.file("unreadable.vtt")), unreadable);
  EXPECT_EQ(editor_state(session)["dirty"], true);

  session.execute("window.mirelkaEditor.run('save');");
  wait_for_dialog(session, "置き換え");
  choose(session, "replace");
  session.wait_for("return window.mirelkaEditor.state().dirty;", [](const json& dirty) { return dirty == false; }, 30s,
                   "the save");
  EXPECT_EQ(read(dir.file("unreadable.vtt")), "WEBVTT\n\n00:00:00.000 --> 00:00:02.000\n");
}

// Lines that only look blank (spaces, U+3000, tabs) are text: a file holding
// them is saved byte for byte, and an edit of another cue keeps them.
TEST(EditorE2E, LinesOfSpacesAreKeptOnSaving) {
  ScratchDir dir;
  const std::string clip = dir.file("spaces.mp4");
  e2e::make_playable_clip(clip, 10.0);
  const std::string fixture =
      "WEBVTT\n"
      "\n"
      "00:00:01.000 --> 00:00:02.000\n"
      "一行目\n"
      "\u3000\n"
      "三行目\n"
      "\n"
      "00:00:03.000 --> 00:00:04.000\n"
      "   \n"
      "\n"
      "00:00:05.000 --> 00:00:06.000\n"
      "A\n"
      "\t \n"
      "B\n"
      "\n"
      "00:00:07.000 --> 00:00:08.000\n"
      "書き換える字幕\n";
  const std::string vtt_path = dir.file("spaces.vtt");
  test_support::write_file(vtt_path, fixture);
  const auto driven = start_editor({clip});
  auto& session = *driven;
  const auto save = [&] {
    EXPECT_EQ(session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.run('save').then(done);"),
              true);
    return session.execute("return document.getElementById('status-message').textContent;").get<std::string>();
  };

  json state = editor_state(session);
  ASSERT_EQ(state["cues"].size(), 4u) << state.dump();
  EXPECT_EQ(state["cues"][0]["text"], "一行目\n\u3000\n三行目");
  EXPECT_EQ(state["cues"][1]["text"], "   ");
  EXPECT_EQ(state["cues"][2]["text"], "A\n\t \nB");

  // Saved unedited: byte for byte, and nothing said about blank lines.
  EXPECT_EQ(save(), "保存しました。");
  EXPECT_EQ(read(vtt_path), fixture);

  // The last cue's text edited: only that line changes.
  session.execute(R"JS(
    window.mirelkaEditor.select(3);
    const field = document.getElementById('edit-text');
    field.focus();
    field.value = '書き換えた字幕';
    field.dispatchEvent(new InputEvent('input', { bubbles: true }));
  )JS");
  ASSERT_EQ(editor_state(session)["cues"][3]["text"], "書き換えた字幕");
  EXPECT_EQ(save(), "保存しました。");
  std::string expected = fixture;
  expected.replace(expected.find("書き換える字幕"), std::string("書き換える字幕").size(), "書き換えた字幕");
  EXPECT_EQ(read(vtt_path), expected);
  EXPECT_EQ(editor_state(session)["cues"][0]["text"], "一行目\n\u3000\n三行目");
}

// The player's own subtitle track holds every cue of a long file (they go in
// by slices after the file opens) and follows edits made meanwhile: a cue
// deleted at once is gone from it and an edited text shows there.
TEST(EditorE2E, ThePlayerShowsEveryCueOfALongFileAndFollowsEdits) {
  ScratchDir dir;
  const std::string clip = dir.file("many.mp4");
  e2e::make_playable_clip(clip, 14.0);
  constexpr int kCues = 1200;
  test_support::write_file(dir.file("many.vtt"), short_cues(kCues, 10, 10, "字幕"));
  const auto driven = start_editor({clip});
  auto& session = *driven;

  // At once: the cue at index 7 goes, the one at index 100 gets a new text.
  session.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const editor = window.mirelkaEditor;
    editor.select(7);
    editor.run('delete-cue').then(() => {
      editor.select(100);
      const field = document.getElementById('edit-text');
      field.focus();
      field.value = '書き換えた字幕';
      field.dispatchEvent(new InputEvent('input', { bubbles: true }));
      done(true);
    });
  )JS");
  const json state = editor_state(session);
  ASSERT_EQ(state["cues"].size(), static_cast<std::size_t>(kCues - 1));
  ASSERT_EQ(state["cues"][100]["text"], "書き換えた字幕");

  // The long list has a classic scrollbar, one that takes room beside the
  // rows: overlay scrollbars keep the engine compositing while the pointer
  // rests over the list.
  const int scrollbar_width = session.execute(R"JS(
    const list = document.getElementById('cue-list');
    return list.offsetWidth - list.clientWidth;
  )JS").get<int>();
  EXPECT_GT(scrollbar_width, 0);

  const json track = session.wait_for(R"JS(
    const cues = document.getElementById('player').textTracks[0].cues;
    return cues ? Array.from(cues, (c) => [Math.round(c.startTime * 1000), c.text]) : [];
  )JS",
                                       [](const json& cues) { return cues.size() == kCues - 1; }, 60s,
                                       "the track to hold every cue");
  json expected = json::array();
  for (const auto& cue : state["cues"]) {
    expected.push_back(json::array({std::lround(cue["start"].get<double>() * 1000), cue["text"]}));
  }
  EXPECT_EQ(track, expected);
}

// A newly opened video shows before its cues are read. Meanwhile the list
// says the cues are coming and no command changes anything: the cues read
// next would replace whatever had been done.
TEST(EditorE2E, NothingCanBeEditedWhileANewVideosCuesAreRead) {
  ScratchDir dir;
  const std::string first = dir.file("first.mp4");
  const std::string second = dir.file("second.mp4");
  e2e::make_playable_clip(first, 2.0);
  e2e::make_playable_clip(second, 14.0);
  test_support::write_file(dir.file("first.vtt"), "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\n最初の動画\n");
  constexpr int kCues = 600;
  const std::string vtt = short_cues(kCues, 20, 15, "二本目 ");
  test_support::write_file(dir.file("second.vtt"), vtt);
  const auto driven = start_editor({first});
  auto& session = *driven;

  // Every phase the page passes through, and in the one where the cues are
  // read, what the commands and the list do (a mutation observer runs right
  // after the change, before the page goes on).
  session.execute(R"JS(
    window.phaseLog = [];
    new MutationObserver(() => {
      const phase = document.getElementById('app').dataset.phase;
      const editor = window.mirelkaEditor;
      const entry = { phase, cues: editor.state().cues.length };
      if (phase === 'cues') {
        entry.notice = !document.getElementById('cues-loading').hidden;
        for (const name of ['add-cue', 'insert-after', 'undo', 'save']) {
          editor.run(name).then((applied) => { entry[name] = applied; });
        }
      }
      window.phaseLog.push(entry);
    }).observe(document.getElementById('app'), { attributes: true, attributeFilter: ['data-phase'] });
    void window.mirelkaEditor.run('open-video');
  )JS");
  e2e::answer_open_dialog(second);

  const json log = session.wait_for(
      "const log = window.phaseLog; return log.length > 0 && log[log.length - 1].phase === 'ready' ? log : null;",
      [](const json& v) { return v.is_array(); }, 60s, "the second video to be ready");
  ASSERT_EQ(log.size(), 3u) << log.dump();
  EXPECT_EQ(log[0]["phase"], "loading");
  EXPECT_EQ(log[1], json({{"phase", "cues"}, {"cues", 0}, {"notice", true}, {"add-cue", false},
                          {"insert-after", false}, {"undo", false}, {"save", false}}));
  EXPECT_EQ(log[2]["phase"], "ready");
  EXPECT_EQ(log[2]["cues"], kCues);
  const json state = editor_state(session);
  EXPECT_EQ(state["cues"].size(), static_cast<std::size_t>(kCues));
  EXPECT_EQ(state["cues"][0]["text"], "二本目 0");
  EXPECT_EQ(state["dirty"], false);
  EXPECT_EQ(session.execute("return document.getElementById('cues-loading').hidden;"), true);
  // Nothing was written by the refused save.
  EXPECT_EQ(test_support::read_file(dir.file("second.vtt")), vtt);
}

// Cue text is data: markup in a subtitle file never runs, wherever the text
// is shown, and it comes back unchanged when saved.
TEST(EditorE2E, CueTextNeverRunsAsMarkup) {
  ScratchDir dir;
  const std::string clip = dir.file("hostile.mp4");
  e2e::make_playable_clip(clip, 6.0);
  const std::string hostile =
      "WEBVTT\n"
      "\n"
      "00:00:01.000 --> 00:00:04.000\n"
      "<img src=x onerror=\"window.pwned='img'\"><script>window.pwned='script'</script>\n"
      "<iframe src=\"javascript:parent.pwned='iframe'\"></iframe><a href=\"javascript:window.pwned='link'\">link</a>\n"
      "\n"
      "00:00:04.000 --> 00:00:05.000\n"
      "<b onmouseover=\"window.pwned='b'\">太字</b> &lt;script&gt;\n";
  test_support::write_file(dir.file("hostile.vtt"), hostile);
  const auto driven = start_editor({clip});
  auto& session = *driven;
  const std::string nothing_ran = R"JS(
    return window.pwned === undefined &&
      document.querySelectorAll('img, iframe, a[href^="javascript"], b[onmouseover]').length === 0 &&
      document.querySelectorAll('script').length === 1;
  )JS";

  // In the list and the editor.
  session.execute("window.mirelkaEditor.select(0);");
  EXPECT_EQ(session.execute("return document.getElementById('edit-text').value;"),
            "<img src=x onerror=\"window.pwned='img'\"><script>window.pwned='script'</script>\n"
            "<iframe src=\"javascript:parent.pwned='iframe'\"></iframe><a href=\"javascript:window.pwned='link'\">link</a>");
  EXPECT_EQ(session.execute(nothing_ran), true);
  // Over the video while it plays across both cues.
  seek(session, 0.5);
  session.execute("window.mirelkaEditor.run('play-pause');");
  session.wait_for("return window.mirelkaEditor.state().time;", [](const json& t) { return t.get<double>() > 4.3; }, 60s,
                   "the player to pass both cues");
  session.execute("document.getElementById('player').pause();");
  EXPECT_EQ(session.execute(nothing_ran), true);
  // Edited (a character typed and taken back) and saved: the text is unchanged.
  focus_main_window(session);
  session.execute("window.mirelkaEditor.select(1); document.getElementById('edit-text').focus();");
  press(session, "End");
  type_text(session, "x");
  press(session, "BackSpace");
  EXPECT_EQ(session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.run('save').then(done);"),
            true);
  EXPECT_EQ(read(dir.file("hostile.vtt")), hostile);
  EXPECT_EQ(session.execute(nothing_ran), true);
}

// An input method composition: while it is open no shortcut fires and
// nothing is committed (the composition stays visible in the field); its
// result becomes one undo step. No input method runs under Xvfb, so the
// composition's events are the ones WebKit sends for one; the shortcut is
// pressed through the X server.
TEST(EditorE2E, AnOpenCompositionFiresNoShortcutAndCommitsAsOneStep) {
  ScratchDir dir;
  const std::string clip = dir.file("ime.mp4");
  e2e::make_playable_clip(clip, 4.0);
  test_support::write_file(dir.file("ime.vtt"), "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\n元\n");
  const auto driven = start_editor({clip});
  auto& session = *driven;
  focus_main_window(session);
  seek(session, 2.0);
  session.execute(R"JS(
    window.mirelkaEditor.select(0);
    const field = document.getElementById("edit-text");
    field.focus();
    field.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true, data: "" }));
    field.value = "元にほ";
    field.dispatchEvent(new InputEvent("input", { bubbles: true, isComposing: true, inputType: "insertCompositionText", data: "にほ" }));
    field.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, key: "s", ctrlKey: true, isComposing: true }));
  )JS");
  press(session, "alt+s");  // split, were it not for the composition
  json state = editor_state(session);
  EXPECT_EQ(state["cues"].size(), 1u);
  EXPECT_EQ(state["cues"][0]["text"], "元");
  EXPECT_EQ(state["dirty"], false);
  EXPECT_EQ(session.execute("return document.getElementById('edit-text').value;"), "元にほ");
  EXPECT_FALSE(std::filesystem::exists(dir.file("ime_listJ.txt")));  // Ctrl+S did not save

  session.execute(R"JS(
    const field = document.getElementById("edit-text");
    field.value = "元日本";
    field.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "日本" }));
  )JS");
  state = editor_state(session);
  EXPECT_EQ(state["cues"][0]["text"], "元日本");
  EXPECT_EQ(state["dirty"], true);
  press(session, "ctrl+z");
  EXPECT_EQ(editor_state(session)["cues"][0]["text"], "元");
  EXPECT_EQ(session.execute("return document.getElementById('edit-text').value;"), "元");
}

// Waits until the back end has written the settings with the profile chosen
// (scripts/e2e points XDG_CONFIG_HOME into the artifacts).
void wait_for_saved_profile(const std::string& id) {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config_home, nullptr);
  const std::string settings = std::string(config_home) + "/mirelka/settings.json";
  e2e::wait_until([&] { return read(settings).find("\"profileId\": \"" + id + "\"") != std::string::npos; }, 10s,
                  "the settings to be written with " + id);
}

// The check profile the user picks is remembered across starts, and the
// checks follow it: five characters a second is too fast for the standard
// profile but not for the one for the deaf and hard of hearing.
TEST(EditorE2E, TheChosenCheckProfileIsRemembered) {
  ScratchDir dir;
  const std::string clip = dir.file("profile.mp4");
  e2e::make_playable_clip(clip, 4.0);
  test_support::write_file(dir.file("profile.vtt"), "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\n五文字です。五文字\n");
  const std::string speed_problems =
      "return window.mirelkaEditor.state().problems.filter((p) => p.kind === 'reading-speed').length;";
  const std::string choose_profile =
      "const s = document.getElementById('profile-select'); s.value = arguments[0]; s.dispatchEvent(new Event('change'));";
  {
    const auto driven = start_editor({clip});
    auto& session = *driven;
    session.execute(choose_profile, json::array({"standard"}));
    EXPECT_EQ(session.execute(speed_problems), 1);
    session.execute(choose_profile, json::array({"sdh"}));
    EXPECT_EQ(session.execute(speed_problems), 0);
    wait_for_saved_profile("sdh");
  }
  const auto driven = start_editor({clip});
  auto& session = *driven;
  session.wait_for("return document.getElementById('profile-select').value;", [](const json& id) { return id == "sdh"; },
                   30s, "the remembered profile");
  EXPECT_EQ(session.execute(speed_problems), 0);
  session.execute(choose_profile, json::array({"standard"}));  // leaves the shared settings as they were
  wait_for_saved_profile("standard");
}

// An edge set at the playhead lands on the frame the picture shows: the
// clip has 25 frames a second, so after a seek to 2.03 s the picture shows
// the frame that starts at 2.00 s, and one frame forward shows 2.04 s. The
// same goes for a clip at 30000/1001 frames a second, whose frames start at
// no whole millisecond.
TEST(EditorE2E, AnEdgeSetAtThePlayheadLandsOnTheFrameShown) {
  struct Case {
    const char* rate;  // frames per second, as ffmpeg takes it
    double shown;      // start of the frame shown at 2.03 s, whole ms
    double next;       // start of the next frame, whole ms
  };
  for (const Case& c : {Case{"25", 2.0, 2.04}, Case{"30000/1001", 2.002, 2.035}}) {
    SCOPED_TRACE(c.rate);
    ScratchDir dir;
    const std::string clip = dir.file("frames.mp4");
    auto made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                             std::string("testsrc2=size=320x240:duration=5:rate=") + c.rate, "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=5", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                             "yuv420p", "-c:a", "aac", "-shortest", clip},
                            StreamMode::capture, StreamMode::capture);
    ASSERT_TRUE(made.has_value()) << made.error();
    test_support::write_file(dir.file("frames.vtt"), "WEBVTT\n\n00:00:01.000 --> 00:00:04.500\n字幕\n");
    const auto driven = start_editor({clip});
    auto& session = *driven;
    session.execute("window.mirelkaEditor.select(0);");
    const std::string run =
        "const done = arguments[arguments.length - 1]; window.mirelkaEditor.run(arguments[0]).then(done);";
    // The frame timing arrives from the back end just after the page is ready.
    session.wait_for("return window.mirelkaEditor.state().time;", [&](const json&) {
      seek(session, 2.03);
      return editor_state(session)["time"] == c.shown;
    }, 20s, "the playhead to stand at the start of the frame shown");
    EXPECT_EQ(session.execute_async(run, json::array({"set-start"})), true);
    EXPECT_EQ(editor_state(session)["cues"][0]["start"], c.shown);
    EXPECT_EQ(session.execute_async(run, json::array({"frame-forward"})), true);
    EXPECT_EQ(editor_state(session)["time"], c.next);
    EXPECT_EQ(session.execute_async(run, json::array({"set-end"})), true);
    EXPECT_EQ(editor_state(session)["cues"][0]["end"], c.next);
    EXPECT_EQ(session.execute_async(run, json::array({"frame-back"})), true);
    EXPECT_EQ(editor_state(session)["time"], c.shown);
  }
}

// The files that the running web processes hold open, by their link targets.
std::vector<std::string> files_held_by_web_processes() {
  std::vector<std::string> held;
  for (const auto& [pid, words] : e2e::running_processes()) {
    if (words.empty() || !words[0].ends_with("WebKitWebProcess")) continue;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      const auto target = std::filesystem::read_symlink(fd.path(), error);
      if (!error) held.push_back(target.string());
    }
  }
  return held;
}

// Played to the end, the video stops in its last frame (it does not go
// round), play then starts it over, and a seek to the end stands there too.
// The engine streams the video as it plays: no copy of the whole file is
// written to a temporary file meanwhile.
TEST(EditorE2E, PlayingToTheEndStopsThereWithoutCopyingTheVideo) {
  ScratchDir dir;
  const std::string clip = dir.file("end.mp4");
  e2e::make_playable_clip(clip, 3.0);
  const auto driven = start_editor({clip});
  auto& session = *driven;
  const std::string run =
      "const done = arguments[arguments.length - 1]; window.mirelkaEditor.run(arguments[0]).then(done);";
  const std::string player_state = R"JS(
    const v = document.getElementById('player');
    return { paused: v.paused, time: v.currentTime, duration: v.duration };
  )JS";

  // What the player went through, for the message of a failure.
  session.execute(R"JS(
    window.playerEvents = [];
    const v = document.getElementById('player');
    for (const name of ['play', 'pause', 'seeking', 'seeked', 'ended']) {
      v.addEventListener(name, () => window.playerEvents.push(name + '@' + v.currentTime.toFixed(3)));
    }
  )JS");
  seek(session, 1.5);
  EXPECT_EQ(session.execute_async(run, json::array({"play-pause"})), true);
  const json ended = session.wait_for(
      player_state, [](const json& p) { return p["paused"] == true; }, 30s, "the player to stop at the end");
  EXPECT_GE(ended["time"].get<double>(), ended["duration"].get<double>() - 0.05)
      << ended.dump() << session.execute("return window.playerEvents;").dump();

  for (const std::string& file : files_held_by_web_processes()) {
    EXPECT_EQ(file.find("WebKit-Media"), std::string::npos) << file;
  }

  EXPECT_EQ(session.execute_async(run, json::array({"play-pause"})), true);
  const json again = session.wait_for(
      player_state, [](const json& p) { return p["paused"] == false && p["time"].get<double>() < 1.0; }, 30s,
      "play at the end to start the video over");
  EXPECT_LT(again["time"].get<double>(), 1.0) << again.dump();
  session.execute("document.getElementById('player').pause();");

  // Sent to the very end while paused, it stands in the last frame.
  seek(session, 10.0);
  std::this_thread::sleep_for(1s);
  const json sent = session.execute(player_state);
  EXPECT_EQ(sent["paused"], true);
  EXPECT_GE(sent["time"].get<double>(), sent["duration"].get<double>() - 0.05)
      << sent.dump() << session.execute("return window.playerEvents;").dump();
}

// Closing with unsaved edits asks in the page; the window stays while the
// user decides, and "保存しない" closes it.
TEST(EditorE2E, ClosingWithUnsavedEditsAsks) {
  ScratchDir dir;
  const std::string clip = dir.file("close.mp4");
  e2e::make_playable_clip(clip, 4.0);
  const auto driven = start_editor({clip});
  auto& session = *driven;
  EXPECT_EQ(session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.run('add-cue').then(done);"),
            true);
  const auto window = e2e::wait_for_window(e2e::kMainWindowName);
  e2e::request_close(window);
  wait_for_dialog(session, "保存しますか");
  // The question came from the shell, and the shell's wait for its answer
  // ends with the window kept.
  e2e::wait_for_close_wait_over(session);
  EXPECT_EQ(session.execute("return window.mirelkaEditor.closing().asked;"), 1);
  EXPECT_FALSE(e2e::find_windows(e2e::kMainWindowName).empty());
  close_by_discarding(session);
  EXPECT_FALSE(std::filesystem::exists(dir.file("close.vtt")));
}

// A close request while a file dialog is open cancels the dialog (its call
// answers as cancelled) and then closes the usual way: with unsaved edits
// the page asks first, and "保存しない" closes the window.
TEST(EditorE2E, ClosingWhileAFileDialogIsOpenCancelsItAndAsks) {
  ScratchDir dir;
  const std::string clip = dir.file("dialog.mp4");
  e2e::make_playable_clip(clip, 4.0);
  const auto driven = start_editor({clip});
  auto& session = *driven;
  EXPECT_EQ(session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.run('add-cue').then(done);"),
            true);
  session.execute(R"JS(
    window.dialogAnswer = null;
    window.mirelka.select_audio_file().then((reply) => { window.dialogAnswer = JSON.stringify(reply); });
  )JS");
  e2e::wait_for_window("ファイルを開く");
  e2e::request_close(e2e::wait_for_window(e2e::kMainWindowName));

  e2e::wait_for_no_window("ファイルを開く", 30s);
  const json answer = session.wait_for("return window.dialogAnswer;", [](const json& v) { return v.is_string(); }, 30s,
                                       "the dialog's call to answer");
  EXPECT_EQ(answer, R"({"success":false})");
  wait_for_dialog(session, "保存しますか");
  EXPECT_FALSE(e2e::find_windows(e2e::kMainWindowName).empty());
  close_by_discarding(session);
}

}  // namespace
