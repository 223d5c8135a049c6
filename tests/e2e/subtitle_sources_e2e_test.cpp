// Subtitle files a user already has, in the real program: a WebVTT file in
// Shift_JIS opens with its cues and becomes UTF-8 at the first save with the
// original kept beside it; an SRT file beside a video without WebVTT opens
// and is never written; cues go out as SRT through the save dialog.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/editor_support.h"
#include "tests/support.h"

namespace {

using e2e::choose;
using e2e::WebDriverSession;
using e2e::editor_state;
using e2e::run_command;
using e2e::start_command;
using e2e::wait_for_dialog;
using e2e::wait_for_status;
using nlohmann::json;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

std::string encoding_label(WebDriverSession& session) {
  return session.execute("const b = document.getElementById('file-encoding'); return b.hidden ? '' : b.textContent;");
}

// "①番～です" in CP932: ① is 87 40 and ～ (U+FF5E) is 81 60, both outside
// plain Shift_JIS.
const std::string kShiftJisText = "\x87\x40\x94\xd4\x81\x60\x82\xc5\x82\xb7";
const std::string kShiftJisVtt =
    "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\n" + kShiftJisText + "\r\n\r\n00:00:02.500 --> 00:00:03.000\r\n"
    "\x83\x65\x83\x58\x83\x67\r\n";  // テスト

TEST(SubtitleSourcesE2E, AShiftJisVttOpensAndIsSavedAsUtf8WithTheOriginalKept) {
  ScratchDir dir;
  const std::string clip = dir.file("古い字幕.mp4");
  const std::string vtt = dir.file("古い字幕.vtt");
  const std::string backup = vtt + ".shift_jis.bak";
  e2e::make_playable_clip(clip, 4.0);
  write_file(vtt, kShiftJisVtt);
  const auto driven = e2e::start_editor({clip});
  auto& session = *driven;

  json state = editor_state(session);
  ASSERT_EQ(state["cues"].size(), 2u) << state.dump();
  EXPECT_EQ(state["cues"][0]["text"], "①番～です");
  EXPECT_EQ(state["cues"][1]["text"], "テスト");
  EXPECT_EQ(state["dirty"], false);
  EXPECT_NE(encoding_label(session).find("Shift_JIS"), std::string::npos) << encoding_label(session);
  e2e::save_screen("shift-jis-opened");

  // The first save says what happens to the file; declining writes nothing.
  ASSERT_EQ(run_command(session, "add-cue"), true);
  start_command(session, "save");
  wait_for_dialog(session, "UTF-8 で保存します");
  choose(session, "cancel");
  EXPECT_EQ(read_file(vtt), kShiftJisVtt);
  EXPECT_FALSE(std::filesystem::exists(backup));

  start_command(session, "save");
  wait_for_dialog(session, "UTF-8 で保存します");
  choose(session, "save");
  wait_for_status(session, "保存しました");
  const std::string saved = read_file(vtt);
  EXPECT_NE(saved.find("①番～です"), std::string::npos) << saved;
  EXPECT_NE(saved.find("テスト"), std::string::npos) << saved;
  EXPECT_EQ(read_file(backup), kShiftJisVtt);

  // From now on the file is UTF-8: no question, and the kept original stays as it was.
  ASSERT_EQ(run_command(session, "delete-cue"), true);
  ASSERT_EQ(run_command(session, "save"), true);
  EXPECT_EQ(read_file(backup), kShiftJisVtt);
  // The list shows as many rows as there are cues: a row left over from the deleted cue would show it still.
  session.wait_for("return [...document.querySelectorAll('.cue-row')].filter((row) => row.offsetParent !== null).length;",
                   [&](const json& rows) { return rows == editor_state(session)["cues"].size(); },
                   std::chrono::seconds(10), "the list to show the cues that are left");
  EXPECT_EQ(encoding_label(session), "");
}

// An SRT file as tools hand it out: CRLF, a missing number, italics, an extra blank line.
const std::string kSrt =
    "1\r\n00:00:00,500 --> 00:00:01,250\r\n<i>最初の字幕</i>\r\n\r\n\r\n"
    "00:00:01,500 --> 00:00:02,000\r\n二つ目\r\n二行目\r\n\r\n"
    "3\r\n00:00:02,500 --> 00:00:03,000\r\n三つ目\r\n";

TEST(SubtitleSourcesE2E, AnSrtBesideTheVideoOpensAndIsNeverWritten) {
  ScratchDir dir;
  const std::string clip = dir.file("clip.mp4");
  const std::string srt = dir.file("clip.srt");
  e2e::make_playable_clip(clip, 4.0);
  write_file(srt, kSrt);
  const auto driven = e2e::start_editor({clip});
  auto& session = *driven;

  const json state = editor_state(session);
  ASSERT_EQ(state["cues"].size(), 3u) << state.dump();
  EXPECT_EQ(state["cues"][0]["text"], "<i>最初の字幕</i>");
  EXPECT_EQ(state["cues"][1]["text"], "二つ目\n二行目");
  EXPECT_DOUBLE_EQ(state["cues"][1]["start"].get<double>(), 1.5);
  wait_for_status(session, "字幕は clip.srt");
  EXPECT_NE(encoding_label(session).find("clip.srt"), std::string::npos) << encoding_label(session);
  e2e::save_screen("srt-beside-video");

  ASSERT_EQ(run_command(session, "save"), true);
  const std::string vtt = read_file(dir.file("clip.vtt"));
  EXPECT_EQ(vtt.rfind("WEBVTT", 0), 0u) << vtt;
  EXPECT_NE(vtt.find("00:00:01.500 --> 00:00:02.000\n二つ目\n二行目\n"), std::string::npos) << vtt;
  EXPECT_NE(read_file(dir.file("clip_listJ.txt")).find("三つ目"), std::string::npos);
  EXPECT_EQ(read_file(srt), kSrt);

  // Out again as SRT, through the save dialog, to a name of the user's.
  start_command(session, "export-srt");
  e2e::fill_in_dialog(e2e::wait_for_window("名前を付けて保存"), "名前を付けて保存", {"ctrl+a"}, "exported subs.srt");
  wait_for_status(session, "SRT を書き出しました");
  EXPECT_EQ(read_file(dir.file("exported subs.srt")),
            "1\r\n00:00:00,500 --> 00:00:01,250\r\n最初の字幕\r\n\r\n"
            "2\r\n00:00:01,500 --> 00:00:02,000\r\n二つ目\r\n二行目\r\n\r\n"
            "3\r\n00:00:02,500 --> 00:00:03,000\r\n三つ目\r\n");
  EXPECT_EQ(read_file(srt), kSrt);
}

json key_actions(const std::vector<json>& steps) {
  return json::array({json{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}});
}

// A translated script in Shift_JIS, a line a cue: imported through the
// dialog, then timed by holding the tap key while the video plays.
TEST(SubtitleSourcesE2E, APlainTextScriptIsImportedAndTimedByKeyPresses) {
  ScratchDir dir;
  const std::string clip = dir.file("台本.mp4");
  const std::string script = dir.file("台本.txt");
  e2e::make_playable_clip(clip, 12.0);
  // テスト, ①, ～ in CP932, three lines with a blank line among them.
  const std::string kScript = "\x83\x65\x83\x58\x83\x67\r\n\r\n\x87\x40\r\n\x81\x60\r\n";
  write_file(script, kScript);
  const auto driven = e2e::start_editor({clip});
  auto& session = *driven;

  start_command(session, "import-subtitles");
  e2e::answer_open_dialog(script);
  wait_for_dialog(session, "テキストの台本を読み込みます");
  e2e::save_screen("script-import-question");
  choose(session, "line");
  wait_for_status(session, "台本.txt（テキスト・Shift_JIS (CP932)）から");
  json state = editor_state(session);
  EXPECT_EQ(state["cues"].size(), 0u) << state.dump();
  ASSERT_EQ(state["untimed"].size(), 3u) << state.dump();
  EXPECT_EQ(state["untimed"][0]["text"], "テスト");
  EXPECT_EQ(state["untimed"][2]["text"], "～");
  EXPECT_EQ(state["dirty"], true);

  e2e::focus_main_window(session);
  e2e::press(session, "ctrl+t");
  session.wait_for("return !document.getElementById('player').paused;", [](const json& on) { return on == true; },
                   std::chrono::seconds(20), "the video to play for tapping");
  std::vector<json> taps;
  for (int i = 0; i < 3; ++i) {
    taps.push_back({{"type", "keyDown"}, {"value", " "}});
    taps.push_back({{"type", "pause"}, {"duration", 500}});
    taps.push_back({{"type", "keyUp"}, {"value", " "}});
    taps.push_back({{"type", "pause"}, {"duration", 300}});
  }
  session.perform_actions(key_actions(taps));
  state = editor_state(session);
  EXPECT_EQ(state["untimed"].size(), 0u) << state.dump();
  ASSERT_EQ(state["cues"].size(), 3u) << state.dump();
  double previous_end = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(state["cues"][i].dump());
    EXPECT_GE(state["cues"][i]["start"].get<double>(), previous_end);
    EXPECT_GT(state["cues"][i]["end"].get<double>(), state["cues"][i]["start"].get<double>());
    previous_end = state["cues"][i]["end"].get<double>();
  }
  EXPECT_EQ(state["cues"][1]["text"], "①");

  ASSERT_EQ(run_command(session, "save"), true);
  const std::string saved = read_file(dir.file("台本.vtt"));
  EXPECT_NE(saved.find("\n①\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("NOTE"), std::string::npos) << saved;
  // The script itself is never written.
  EXPECT_EQ(read_file(script), kScript);
}

// Files that are not subtitles, or only partly: each import says what is
// wrong in Japanese, naming the line where there is one, and leaves the
// editor and every file as they were; a sibling SRT with times out of order
// opens with its cues and names the lines.
TEST(SubtitleSourcesE2E, BadInputIsNamedAndNothingIsWritten) {
  ScratchDir dir;
  const std::string clip = dir.file("clip.mp4");
  e2e::make_playable_clip(clip, 4.0);
  const std::string srt =
      "1\n00:00:02,000 --> 00:00:01,000\n逆さま\n\n2\n00:00:00,500 --> 00:00:00,900\n前へ\n";
  write_file(dir.file("clip.srt"), srt);
  const std::string binary = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(64, '\0');
  write_file(dir.file("picture.srt"), binary);
  write_file(dir.file("no-events.ass"), "[Script Info]\nTitle: x\n\n[V4+ Styles]\nFormat: Name\nStyle: Default\n");
  {
    // 200 MB without writing them: a sparse file.
    std::filesystem::path big = dir.file("huge.srt");
    write_file(big.string(), "");
    std::filesystem::resize_file(big, 200ull * 1024 * 1024);
  }
  const auto driven = e2e::start_editor({clip});
  auto& session = *driven;

  wait_for_dialog(session, "字幕ファイルに問題があります");
  const std::string problems = session.execute("return document.querySelector('.dialog').textContent;");
  EXPECT_NE(problems.find("1 行目: 終了時刻が開始時刻より前です"), std::string::npos) << problems;
  EXPECT_NE(problems.find("5 行目"), std::string::npos) << problems;
  choose(session, "ok");
  const json opened = editor_state(session);
  ASSERT_EQ(opened["cues"].size(), 2u) << opened.dump();

  struct Case {
    std::string file;
    std::string says;
  };
  for (const Case& c : {Case{"picture.srt", "バイナリ"}, Case{"huge.srt", "MB"}, Case{"no-events.ass", "[Events]"}}) {
    SCOPED_TRACE(c.file);
    start_command(session, "import-subtitles");
    e2e::answer_open_dialog(dir.file(c.file));
    wait_for_dialog(session, c.says);
    choose(session, "ok");
    const json state = editor_state(session);
    EXPECT_EQ(state["cues"], opened["cues"]);
    EXPECT_EQ(state["dirty"], false);
  }
  EXPECT_EQ(read_file(dir.file("clip.srt")), srt);
  EXPECT_EQ(read_file(dir.file("picture.srt")), binary);
  EXPECT_FALSE(std::filesystem::exists(dir.file("clip.vtt")));
}

}  // namespace
