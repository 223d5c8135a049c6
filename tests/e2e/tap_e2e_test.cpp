// Tap timing in the real program: a subtitle file with cues still without
// times ("NOTE 未タイミング" blocks) is opened, the untimed cues are timed by
// holding the tap key while the video plays (WebDriver key actions, as a
// user's keyboard), a tap is taken back, and the saved file holds them as
// ordinary cues.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/editor_support.h"
#include "tests/support.h"

namespace {

using namespace std::chrono_literals;
using e2e::editor_state;
using e2e::press;
using e2e::WebDriverSession;
using nlohmann::json;
using test_support::read_file;
using test_support::ScratchDir;

constexpr double kClipSeconds = 20.0;

const std::string kScript =
    "WEBVTT\n"
    "\n"
    "00:00:00.200 --> 00:00:00.600\n"
    "最初の字幕\n"
    "\n"
    "00:00:18.000 --> 00:00:19.000\n"
    "最後の字幕\n"
    "\n"
    "NOTE 未タイミング\n"
    "一つ目の台詞\n"
    "\n"
    "NOTE 未タイミング\n"
    "二つ目の台詞\n"
    "二行目\n"
    "\n"
    "NOTE 未タイミング\n"
    "三つ目の台詞\n";

// Key actions of one keyboard: each step a key down, a key up or a pause (ms).
json keys(const std::vector<json>& steps) {
  return json::array({json{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}});
}
json key_down(const std::string& key) { return {{"type", "keyDown"}, {"value", key}}; }
json key_up(const std::string& key) { return {{"type", "keyUp"}, {"value", key}}; }
json pause_ms(int ms) { return {{"type", "pause"}, {"duration", ms}}; }

// The tap key (Space) held for `hold_ms`, then `after_ms` of playing.
std::vector<json> tap(int hold_ms, int after_ms) {
  std::vector<json> steps{key_down(" ")};
  if (hold_ms > 0) steps.push_back(pause_ms(hold_ms));
  steps.push_back(key_up(" "));
  steps.push_back(pause_ms(after_ms));
  return steps;
}

std::vector<std::string> untimed_texts(const json& state) {
  std::vector<std::string> texts;
  for (const auto& cue : state["untimed"]) texts.push_back(cue["text"].get<std::string>());
  return texts;
}

// The timed cue with `text`, or null.
json cue_with_text(const json& state, const std::string& text) {
  for (const auto& cue : state["cues"]) {
    if (cue["text"] == text) return cue;
  }
  return nullptr;
}

bool on_a_frame(double seconds) {
  const double frames = seconds * 25;
  return std::abs(frames - std::round(frames)) < 1e-6;
}

bool playing(WebDriverSession& session) { return session.execute("return !document.getElementById('player').paused;") == true; }

void wait_until_playing(WebDriverSession& session, bool expected, const std::string& what) {
  session.wait_for("return !document.getElementById('player').paused;", [&](const json& on) { return on == expected; },
                   20s, what);
}

TEST(TapE2E, TimesTheUntimedCuesByHoldingTheTapKeyWhileTheVideoPlays) {
  ScratchDir dir;
  const std::string clip = dir.file("台本 タップ.mp4");
  const std::string vtt = dir.file("台本 タップ.vtt");
  e2e::make_playable_clip(clip, kClipSeconds);
  test_support::write_file(vtt, kScript);
  const auto driven = e2e::start_editor({clip});
  auto& session = *driven;

  // The untimed cues follow the timed ones in the list, marked, and are counted.
  json state = editor_state(session);
  ASSERT_EQ(state["cues"].size(), 2u) << state.dump();
  EXPECT_EQ(untimed_texts(state), (std::vector<std::string>{"一つ目の台詞", "二つ目の台詞\n二行目", "三つ目の台詞"}));
  EXPECT_EQ(state["tapping"], false);
  EXPECT_EQ(session.execute("return document.getElementById('untimed-count').textContent;"), "未タイミング 3 件");
  const json rows = session.wait_for(
      "return [...document.querySelectorAll('.cue-row.untimed:not([hidden])')].map((row) => "
      "[row.querySelector('.c-num').textContent, row.querySelector('.c-time').textContent, row.querySelector('.c-text').textContent]);",
      [](const json& shown) { return shown.size() == 3; }, 10s, "three untimed rows in the list");
  EXPECT_EQ(rows[0], (json{"未", "--:--:--.---", "一つ目の台詞"})) << rows.dump();

  // The frame timing comes from the back end just after the page is ready:
  // once a seek stands at the start of the frame shown, taps land on frames.
  session.wait_for("return window.mirelkaEditor.state().time;", [&](const json&) {
    session.execute_async(
        "const done = arguments[arguments.length - 1]; window.mirelkaEditor.seek(arguments[0]).then(() => done(true));",
        json::array({1.03}));
    return editor_state(session)["time"] == 1.0;
  }, 20s, "the frame timing");

  e2e::focus_main_window(session);
  press(session, "ctrl+t");
  EXPECT_EQ(editor_state(session)["tapping"], true);
  wait_until_playing(session, true, "the video to play in the mode");
  EXPECT_EQ(session.execute("return document.getElementById('tap-overlay').hidden;"), false);
  EXPECT_EQ(session.execute("return document.querySelector('#tap-overlay .tap-current').textContent;"), "一つ目の台詞");

  // Two taps, held 0.6 s each with a pause after them.
  session.perform_actions(keys(tap(600, 500)));
  e2e::save_screen("tap-mode");
  state = editor_state(session);
  EXPECT_EQ(untimed_texts(state), (std::vector<std::string>{"二つ目の台詞\n二行目", "三つ目の台詞"}));
  EXPECT_EQ(session.execute("return document.querySelector('#tap-overlay .tap-current').textContent;"), "二つ目の台詞\n二行目");
  session.perform_actions(keys(tap(600, 300)));
  const json second_first_try = cue_with_text(editor_state(session), "二つ目の台詞\n二行目");
  ASSERT_TRUE(second_first_try.is_object()) << editor_state(session).dump();

  // Backspace takes the second back: it heads the untimed cues again and the
  // video goes back to a second before it, playing on.
  session.perform_actions(keys({key_down("\uE003"), key_up("\uE003")}));
  state = editor_state(session);
  EXPECT_EQ(untimed_texts(state), (std::vector<std::string>{"二つ目の台詞\n二行目", "三つ目の台詞"}));
  EXPECT_TRUE(cue_with_text(state, "二つ目の台詞\n二行目").is_null());
  session.wait_for("return window.mirelkaEditor.state().time;",
                   [&](const json& time) { return time.get<double>() < second_first_try["start"].get<double>(); }, 10s,
                   "the video to go back before the cue taken back");
  EXPECT_TRUE(playing(session));

  // Timed again once past the first one's end, then the third: the mode ends with the last one.
  const double first_end = cue_with_text(state, "一つ目の台詞")["end"].get<double>();
  session.wait_for("return window.mirelkaEditor.state().time;",
                   [&](const json& time) { return time.get<double>() > first_end + 0.2; }, 20s,
                   "the video to play past the first cue again");
  std::vector<json> two_taps = tap(500, 400);
  for (const json& step : tap(700, 0)) two_taps.push_back(step);
  session.perform_actions(keys(two_taps));

  state = editor_state(session);
  EXPECT_EQ(state["untimed"].size(), 0u) << state.dump();
  EXPECT_EQ(state["tapping"], false);
  wait_until_playing(session, false, "the mode to pause the video as it ends");
  EXPECT_EQ(session.execute("return document.getElementById('tap-overlay').hidden;"), true);
  session.wait_for("return document.getElementById('untimed-count').hidden;", [](const json& hidden) { return hidden == true; },
                   5s, "the count of untimed cues to go");
  ASSERT_EQ(state["cues"].size(), 5u) << state.dump();
  std::vector<std::string> order;
  for (const auto& cue : state["cues"]) order.push_back(cue["text"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"最初の字幕", "一つ目の台詞", "二つ目の台詞\n二行目", "三つ目の台詞", "最後の字幕"}));
  double previous_end = 0.6;
  for (int i = 1; i <= 3; ++i) {
    const double start = state["cues"][i]["start"].get<double>();
    const double end = state["cues"][i]["end"].get<double>();
    SCOPED_TRACE(state["cues"][i].dump());
    EXPECT_GE(start, previous_end);
    EXPECT_GT(end, start);
    EXPECT_LE(end, kClipSeconds);
    EXPECT_TRUE(on_a_frame(start) && on_a_frame(end));
    previous_end = end;
  }
  const double third_start = state["cues"][3]["start"].get<double>();

  // The usual undo puts the last tap back; the mode run again times it with
  // a key-down and a key-up in the same instant: one frame at least.
  press(session, "ctrl+z");
  EXPECT_EQ(untimed_texts(editor_state(session)), (std::vector<std::string>{"三つ目の台詞"}));
  // The status bar follows an undo once the frame showing it has been painted.
  session.wait_for("return document.getElementById('untimed-count').textContent;",
                   [](const json& text) { return text == "未タイミング 1 件"; }, 5s, "the count of one untimed cue");
  press(session, "ctrl+t");
  wait_until_playing(session, true, "the video to play in the mode again");
  session.wait_for("return window.mirelkaEditor.state().time;",
                   [&](const json& time) { return time.get<double>() > third_start; }, 20s,
                   "the video to play on past the third cue's first start");
  session.perform_actions(keys(tap(0, 0)));
  state = editor_state(session);
  EXPECT_EQ(state["untimed"].size(), 0u);
  EXPECT_EQ(state["tapping"], false);
  const json third = cue_with_text(state, "三つ目の台詞");
  ASSERT_TRUE(third.is_object()) << state.dump();
  const double length = third["end"].get<double>() - third["start"].get<double>();
  EXPECT_GE(length, 0.04 - 1e-9) << third.dump();
  EXPECT_LE(length, 0.2) << third.dump();
  EXPECT_GT(third["start"].get<double>(), third_start);

  // Saved: the cues are ordinary cues in the file, and no untimed block is left.
  press(session, "ctrl+s");
  session.wait_for("return window.mirelkaEditor.state().dirty;", [](const json& dirty) { return dirty == false; }, 30s,
                   "the save");
  const std::string saved = read_file(vtt);
  EXPECT_EQ(saved.find("NOTE 未タイミング"), std::string::npos) << saved;
  state = editor_state(session);
  std::string expected = "WEBVTT\n";
  std::string expected_list;
  int number = 0;
  for (const auto& cue : state["cues"]) {
    char times[64];
    const auto stamp = [](double seconds) {
      const long ms = std::lround(seconds * 1000);
      char text[32];
      std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld.%03ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
      return std::string(text);
    };
    std::snprintf(times, sizeof times, "%s --> %s", stamp(cue["start"].get<double>()).c_str(),
                  stamp(cue["end"].get<double>()).c_str());
    const std::string text = cue["text"].get<std::string>();
    expected += "\n" + std::string(times) + "\n" + text + "\n";
    std::string one_line = text;
    for (std::size_t at = one_line.find('\n'); at != std::string::npos; at = one_line.find('\n')) one_line.replace(at, 1, " / ");
    expected_list += std::to_string(++number) + "\t" + stamp(cue["start"].get<double>()) + "\t" +
                     stamp(cue["end"].get<double>()) + "\t" + one_line + "\n";
  }
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(read_file(dir.file("台本 タップ_listJ.txt")), expected_list);
}

}  // namespace
