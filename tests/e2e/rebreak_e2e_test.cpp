// Line breaking in the real program: Alt+L through the X server re-breaks
// the selected cue's long line, the saved .vtt has the new break and undo
// brings the old text back; a cue that fits no layout is left as it is and
// the same key again splits it at its 、 on the clip's frames; the button
// for every cue asks which ones first.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/editor_support.h"
#include "tests/support.h"

namespace {

using namespace std::chrono_literals;
using e2e::editor_state;
using e2e::focus_main_window;
using e2e::press;
using e2e::start_editor;
using e2e::WebDriverSession;
using nlohmann::json;
using test_support::ScratchDir;

const std::string kOriginal =
    "WEBVTT\n"
    "\n"
    "00:00:01.000 --> 00:00:04.000\n"
    "今日はとても天気がいいので散歩に行きましょう。\n"
    "\n"
    "00:00:05.000 --> 00:00:07.000\n"
    "<i>もう遅い</i>だから言ったでしょう、早く帰れって\n";

const std::string kRebroken =
    "WEBVTT\n"
    "\n"
    "00:00:01.000 --> 00:00:04.000\n"
    "今日はとても天気がいいので\n"
    "散歩に行きましょう。\n"
    "\n"
    "00:00:05.000 --> 00:00:07.000\n"
    "<i>もう遅い</i>だから言ったでしょう、早く帰れって\n";

std::string read(const std::string& path) { return test_support::read_file(path); }

void wait_for_selected_text(WebDriverSession& session, const std::string& expected, const std::string& what) {
  session.wait_for("const s = window.mirelkaEditor.state(); return s.selected === null ? null : s.cues[s.selected].text;",
                   [&](const json& text) { return text == expected; }, 15s, what);
}

void save_and_wait(WebDriverSession& session) {
  press(session, "ctrl+s");
  session.wait_for("return window.mirelkaEditor.state().dirty;", [](const json& dirty) { return dirty == false; }, 30s,
                   "the save");
}

void keep_screenshot(WebDriverSession& session, const std::string& name) {
  std::ofstream(e2e::environment().artifacts / name, std::ios::binary) << session.screenshot_png();
}

TEST(RebreakE2E, TheKeyReBreaksALongLineTheFileHasItAndUndoRestoresIt) {
  ScratchDir dir;
  const std::string clip = dir.file("整形.mp4");
  e2e::make_playable_clip(clip, 8.0);
  const std::string vtt = dir.file("整形.vtt");
  test_support::write_file(vtt, kOriginal);
  const auto driven = start_editor({clip});
  auto& session = *driven;
  session.wait_for("return window.mirelkaEditor.state().selected;", [](const json& index) { return index == 0; }, 30s,
                   "the first cue to be selected");
  EXPECT_TRUE(session.execute("return window.mirelkaEditor.commands().includes('rebreak-lines');").get<bool>());

  // The key in the cue's text field, as a user would press it while editing.
  focus_main_window(session);
  session.execute("document.getElementById('edit-text').focus();");
  press(session, "alt+l");
  wait_for_selected_text(session, "今日はとても天気がいいので\n散歩に行きましょう。", "the re-broken text");
  session.wait_for("return document.getElementById('edit-text').value;",
                   [](const json& value) { return value == "今日はとても天気がいいので\n散歩に行きましょう。"; }, 10s,
                   "the re-broken text in the field");
  session.wait_for("return [...document.querySelectorAll('#line-widths div')].map((d) => d.textContent).join(' ');",
                   [](const json& widths) { return widths == "13 10"; }, 10s, "the new line widths beside the field");
  keep_screenshot(session, "rebreak.png");
  save_and_wait(session);
  EXPECT_EQ(read(vtt), kRebroken);

  // One undo step brings the text back as it was, and so does the file.
  press(session, "ctrl+z");
  wait_for_selected_text(session, "今日はとても天気がいいので散歩に行きましょう。", "the text after undo");
  save_and_wait(session);
  EXPECT_EQ(read(vtt), kOriginal);

  // The second cue fits no layout: it is left as it is and a split is offered.
  session.execute("window.mirelkaEditor.select(1); document.getElementById('cue-list').focus();");
  press(session, "alt+l");
  const std::string notice = e2e::wait_for_status(session, "字幕 2 は 13 文字 × 2 行に収まりません");
  EXPECT_NE(notice.find("もう一度 Alt+L"), std::string::npos) << notice;
  EXPECT_EQ(editor_state(session)["cues"][1]["text"], "<i>もう遅い</i>だから言ったでしょう、早く帰れって");
  keep_screenshot(session, "rebreak-no-fit.png");
  // The same key again splits it: widths 15 and 6 of 2 s from 5 s put the
  // boundary in the frame that starts at 6.4 s (25 frames a second); the first
  // half ends two frames before it.
  press(session, "alt+l");
  session.wait_for("return window.mirelkaEditor.state().cues.length;", [](const json& n) { return n == 3; }, 15s,
                   "the split");
  const json cues = editor_state(session)["cues"];
  EXPECT_EQ(cues[1]["text"], "<i>もう遅い</i>だから\n言ったでしょう、");
  EXPECT_EQ(cues[1]["start"], 5.0);
  EXPECT_EQ(cues[1]["end"], 6.32);
  EXPECT_EQ(cues[2]["text"], "早く帰れって");
  EXPECT_EQ(cues[2]["start"], 6.4);
  EXPECT_EQ(cues[2]["end"], 7.0);
  press(session, "ctrl+z");
  session.wait_for("return window.mirelkaEditor.state().cues.length;", [](const json& n) { return n == 2; }, 15s,
                   "the split undone");
  EXPECT_EQ(editor_state(session)["cues"][1]["text"], "<i>もう遅い</i>だから言ったでしょう、早く帰れって");
  EXPECT_EQ(editor_state(session)["dirty"], false);

  // The button for every cue asks first; the cues with line problems are
  // re-broken, the one that fits nothing is named, and one undo takes it back.
  session.execute("document.getElementById('rebreak-all').click();");
  e2e::wait_for_dialog(session, "どの字幕の改行を");
  e2e::choose(session, "problems");
  const std::string all_notice = e2e::wait_for_status(session, "1 件の字幕の改行を整えました。");
  EXPECT_NE(all_notice.find("収まらない字幕: 2"), std::string::npos) << all_notice;
  EXPECT_EQ(editor_state(session)["cues"][0]["text"], "今日はとても天気がいいので\n散歩に行きましょう。");
  press(session, "ctrl+z");
  session.wait_for("return window.mirelkaEditor.state().dirty;", [](const json& dirty) { return dirty == false; }, 15s,
                   "the re-breaking of the problem cues undone");
}

}  // namespace
