// The waveform in the real program under Xvfb: the decoded sound drawn where
// it is, cues dragged with the pointer (WebDriver actions) by the expected
// time, snapping and Shift, undo, and the timing keys with the focus on the
// waveform.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "media/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support.h"

namespace {

using namespace std::chrono_literals;
using e2e::start_editor;
using e2e::WebDriverSession;
using nlohmann::json;
using test_support::ScratchDir;

// A clip whose sound is silent except for a loud 1 kHz burst from 6.0 to 6.5 s.
void make_clip_with_burst(const std::string& path, double seconds) {
  const std::string length = std::to_string(seconds);
  auto made = run_process(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=" + length, "-f",
       "lavfi", "-i", "aevalsrc=if(between(t\\,6\\,6.5)\\,0.8*sin(2*PI*1000*t)\\,0):s=48000:d=" + length, "-c:v",
       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-shortest", path},
      StreamMode::capture, StreamMode::capture);
  ASSERT_TRUE(made.has_value()) << made.error();
}

json cues_of(WebDriverSession& session) { return session.execute("return window.mirelkaEditor.state().cues;"); }

json run(WebDriverSession& session, const std::string& command) {
  return session.execute_async(
      "const done = arguments[arguments.length - 1]; window.mirelkaEditor.run(arguments[0]).then(done);",
      json::array({command}));
}

// Puts the detail view at `start` seconds with `spp` seconds per pixel and
// gives where it lies on the page.
json show(WebDriverSession& session, double start, double spp) {
  session.execute("window.mirelkaEditor.waveform.setView(arguments[0], arguments[1]);", json::array({start, spp}));
  // One frame to draw it.
  session.execute_async("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  return session.execute("return window.mirelkaEditor.waveform.view();");
}

// A pointer drag from x0 to x1 (page pixels) at height y, in small steps, with
// Shift held throughout when asked.
void drag(WebDriverSession& session, int x0, int x1, int y, bool shift = false) {
  json pointer = json::array();
  pointer.push_back({{"type", "pointerMove"}, {"x", x0}, {"y", y}, {"duration", 0}});
  pointer.push_back({{"type", "pointerDown"}, {"button", 0}});
  const int steps = 8;
  for (int i = 1; i <= steps; ++i) {
    pointer.push_back({{"type", "pointerMove"}, {"x", x0 + (x1 - x0) * i / steps}, {"y", y}, {"duration", 30}});
  }
  pointer.push_back({{"type", "pointerUp"}, {"button", 0}});
  json sources = json::array();
  sources.push_back({{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", pointer}});
  if (shift) {
    // The key source runs in step with the pointer: Shift goes down first and
    // stays down until the last tick.
    json keys = json::array();
    keys.push_back({{"type", "keyDown"}, {"value", "\xEE\x80\x88"}});  // U+E008, Shift
    for (std::size_t i = 1; i + 1 < pointer.size(); ++i) keys.push_back({{"type", "pause"}, {"duration", 0}});
    keys.push_back({{"type", "keyUp"}, {"value", "\xEE\x80\x88"}});
    sources.push_back({{"type", "key"}, {"id", "keyboard"}, {"actions", keys}});
  }
  session.perform_actions(sources);
}

// How many pixel rows of column `x` (CSS pixels into the detail view) carry
// the waveform's colour, below the ruler.
int wave_rows_at(WebDriverSession& session, double x) {
  return session
      .execute(R"JS(
        const canvas = document.querySelector(".wave-detail");
        const dpr = window.devicePixelRatio || 1;
        const ruler = window.mirelkaEditor.waveform.view().rulerHeight;
        const column = Math.round(arguments[0] * dpr);
        const top = Math.ceil(ruler * dpr);
        const data = canvas.getContext("2d").getImageData(column, top, 1, canvas.height - top).data;
        let rows = 0;
        for (let i = 0; i < data.length; i += 4) {
          // The wave's teal (79, 176, 198), whatever lies under it.
          if (data[i + 1] > 150 && data[i + 2] > 170 && data[i] < 120) rows++;
        }
        return rows;
      )JS",
               json::array({x}))
      .get<int>();
}

double x_of(const json& view, double time) {
  return (time - view["start"].get<double>()) / view["secondsPerPixel"].get<double>();
}

TEST(WaveformE2E, ShowsTheSoundWhereItIsAndDragsCuesIntoPlace) {
  ScratchDir dir;
  const std::string clip = dir.file("burst.mp4");
  make_clip_with_burst(clip, 20.0);
  test_support::write_file(dir.file("burst.vtt"),
                           "WEBVTT\n\n00:00:02.000 --> 00:00:04.000\n最初の字幕\n\n"
                           "00:00:08.000 --> 00:00:10.000\n二つ目の字幕\n");
  const auto driven = start_editor({clip});
  auto& session = *driven;
  session.wait_for("return window.mirelkaEditor.waveform.signal().state;", [](const json& s) { return s == "ready"; }, 30s,
                   "the sound to arrive");
  const json signal = session.execute("return window.mirelkaEditor.waveform.signal();");
  EXPECT_EQ(signal["rate"], 4000);
  EXPECT_NEAR(signal["total"].get<double>(), 20.0 * 4000, 4000);

  // At 10 ms per pixel from 5 s: the burst (6.0–6.5 s) fills columns 100–150,
  // silence lies on either side.
  json view = show(session, 5.0, 0.01);
  ASSERT_EQ(view["secondsPerPixel"], 0.01);
  const int burst = wave_rows_at(session, x_of(view, 6.25));
  const int before = wave_rows_at(session, x_of(view, 5.5));
  const int after = wave_rows_at(session, x_of(view, 7.0));
  EXPECT_GT(burst, 60) << "the burst is drawn at its time";
  EXPECT_LE(before, 2) << "silence before it";
  EXPECT_LE(after, 2) << "silence after it";
  // Its edges fall within a pixel or two of 6.0 and 6.5 s.
  EXPECT_LE(wave_rows_at(session, x_of(view, 5.98)), 2);
  EXPECT_GT(wave_rows_at(session, x_of(view, 6.02)), 60);
  EXPECT_GT(wave_rows_at(session, x_of(view, 6.48)), 60);
  EXPECT_LE(wave_rows_at(session, x_of(view, 6.52)), 2);

  // From 1 s at 10 ms per pixel: the first cue's end (4 s) at x 300.
  view = show(session, 1.0, 0.01);
  const int left = static_cast<int>(view["left"].get<double>());
  const int y = static_cast<int>(view["top"].get<double>() + view["rulerHeight"].get<double>() + 60);
  const auto at = [&](double time) { return left + static_cast<int>(std::lround(x_of(view, time))); };
  {
    std::ofstream shot(e2e::environment().artifacts / "waveform-zoomed.png", std::ios::binary);
    shot << session.screenshot_png();
  }

  // An edge dragged by 50 px moves by 0.5 s.
  drag(session, at(4.0), at(4.5), y);
  json cues = cues_of(session);
  EXPECT_EQ(cues[0]["end"], 4.5);
  EXPECT_EQ(cues[0]["start"], 2.0);

  // Within 8 px of the next cue's start it snaps there; with Shift it does not.
  drag(session, at(4.5), at(7.95), y);
  EXPECT_EQ(cues_of(session)[0]["end"], 8.0);
  ASSERT_EQ(run(session, "undo"), true);
  EXPECT_EQ(cues_of(session)[0]["end"], 4.5) << "one drag, one undo step";
  drag(session, at(4.5), at(7.95), y, true);
  EXPECT_EQ(cues_of(session)[0]["end"], 7.95);
  // It never goes over the neighbour.
  drag(session, at(7.95), at(9.0), y, true);
  EXPECT_EQ(cues_of(session)[0]["end"], 8.0);
  ASSERT_EQ(run(session, "undo"), true);
  ASSERT_EQ(run(session, "undo"), true);
  EXPECT_EQ(cues_of(session)[0]["end"], 4.5);

  // The second cue's body moved by 50 px; a cue made by dragging across empty sound.
  drag(session, at(9.0), at(9.5), y);
  cues = cues_of(session);
  EXPECT_EQ(cues[1]["start"], 8.5);
  EXPECT_EQ(cues[1]["end"], 10.5);
  drag(session, at(11.2), at(12.4), y);
  cues = cues_of(session);
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_EQ(cues[2]["start"], 11.2);
  EXPECT_EQ(cues[2]["end"], 12.4);
  EXPECT_EQ(session.execute("return window.mirelkaEditor.state().selected;"), 2) << "the new cue is selected";
  ASSERT_EQ(run(session, "undo"), true);
  EXPECT_EQ(cues_of(session).size(), 2u);
  ASSERT_EQ(run(session, "undo"), true);
  cues = cues_of(session);
  EXPECT_EQ(cues[1]["start"], 8.0);
  EXPECT_EQ(cues[0]["end"], 4.5);
  // The cue list follows: its row shows the retimed end.
  EXPECT_NE(session.execute("return document.querySelector('.cue-row[data-index=\"0\"]').textContent;")
                .get<std::string>()
                .find("00:00:04.500"),
            std::string::npos);
}

// One cue from 0 to 200 s with 70 short cues inside it (1–141 s): at 150 s
// only the long cue is shown, however many cues start after it.
TEST(WaveformE2E, ALongCueIsFoundUnderManyShortOnes) {
  ScratchDir dir;
  const std::string clip = dir.file("long.mp4");
  make_clip_with_burst(clip, 220.0);
  std::string vtt = "WEBVTT\n\n00:00:00.000 --> 00:03:20.000\n長い字幕\n";
  for (int i = 0; i < 70; ++i) {
    char block[96];
    const int start = 1 + 2 * i;
    std::snprintf(block, sizeof block, "\n00:%02d:%02d.000 --> 00:%02d:%02d.000\n短い字幕 %d\n", start / 60, start % 60,
                  (start + 1) / 60, (start + 1) % 60, i + 1);
    vtt += block;
  }
  test_support::write_file(dir.file("long.vtt"), vtt);
  const auto driven = start_editor({clip});
  auto& session = *driven;
  ASSERT_EQ(cues_of(session).size(), 71u);
  session.wait_for("return window.mirelkaEditor.waveform.signal().state;", [](const json& s) { return s == "ready"; }, 60s,
                   "the sound to arrive");

  // The list marks the long cue as the one playing at 150 s.
  session.execute("window.mirelkaEditor.select(null);");
  session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.seek(150).then(() => done(true));");
  session.wait_for("return window.mirelkaEditor.state().time;", [](const json& time) { return time == 150.0; }, 10s,
                   "the playhead at 150 s");
  session.wait_for("return document.querySelector('.cue-row[data-index=\"0\"]')?.classList.contains('playing') ?? null;",
                   [](const json& playing) { return playing == true; }, 10s, "the long cue's row marked as playing");

  // A drag at 150 s takes the long cue (it has no room to move) rather than making a cue inside it.
  const json view = show(session, 145.0, 0.01);
  const int left = static_cast<int>(view["left"].get<double>());
  const int y = static_cast<int>(view["top"].get<double>() + view["rulerHeight"].get<double>() + 60);
  const auto at = [&](double time) { return left + static_cast<int>(std::lround(x_of(view, time))); };
  drag(session, at(150.0), at(151.5), y);
  const json cues = cues_of(session);
  ASSERT_EQ(cues.size(), 71u) << "no cue made inside the long one";
  EXPECT_EQ(cues[0]["start"], 0.0);
  EXPECT_EQ(cues[0]["end"], 200.0);
  EXPECT_EQ(session.execute("return window.mirelkaEditor.state().selected;"), 0) << "the long cue is taken";
}

TEST(WaveformE2E, KeysWorkWithTheFocusOnTheWaveform) {
  ScratchDir dir;
  const std::string clip = dir.file("keys.mp4");
  make_clip_with_burst(clip, 60.0);
  test_support::write_file(dir.file("keys.vtt"), "WEBVTT\n\n00:00:10.000 --> 00:00:30.000\n字幕\n");
  const auto driven = start_editor({clip});
  auto& session = *driven;
  const auto window = e2e::wait_for_window(e2e::kMainWindowName);
  e2e::xdotool({"windowfocus", "--sync", window});
  session.execute("window.mirelkaEditor.select(0);");
  session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.seek(11.52).then(() => done(true));");
  show(session, 0.0, 0.03);
  session.execute("document.querySelector('.wave-detail').focus();");
  ASSERT_EQ(session.execute("return document.activeElement.className;"), "wave-detail");
  const auto spp = [&] { return session.execute("return window.mirelkaEditor.waveform.view();")["secondsPerPixel"].get<double>(); };

  e2e::xdotool({"key", "--clearmodifiers", "alt+bracketleft"});
  session.wait_for("return window.mirelkaEditor.state().cues[0].start;", [](const json& s) { return s == 11.52; }, 10s,
                   "the start set at the playhead");
  e2e::xdotool({"key", "--clearmodifiers", "ctrl+equal"});
  session.wait_for("return window.mirelkaEditor.waveform.view().secondsPerPixel;",
                   [](const json& v) { return std::abs(v.get<double>() - 0.02) < 1e-9; }, 5s, "zoom in by 1.5");
  e2e::xdotool({"key", "--clearmodifiers", "ctrl+minus"});
  session.wait_for("return window.mirelkaEditor.waveform.view().secondsPerPixel;",
                   [](const json& v) { return std::abs(v.get<double>() - 0.03) < 1e-9; }, 5s, "zoom out by 1.5");
  e2e::xdotool({"key", "--clearmodifiers", "ctrl+9"});
  session.wait_for("return window.mirelkaEditor.waveform.view();", [](const json& v) {
    return v["start"] == 0 && std::abs(v["width"].get<double>() * v["secondsPerPixel"].get<double>() - 60.0) < 0.05;
  }, 5s, "the whole video");
  // The cue (11.52–30 s) with a tenth of its length on each side.
  e2e::xdotool({"key", "--clearmodifiers", "ctrl+0"});
  session.wait_for("return window.mirelkaEditor.waveform.view();", [](const json& v) {
    const double start = v["start"].get<double>();
    const double end = start + v["width"].get<double>() * v["secondsPerPixel"].get<double>();
    return std::abs(start - 9.672) < 0.01 && std::abs(end - 31.848) < 0.01;
  }, 5s, "the selected cue fitted");
  EXPECT_GT(spp(), 0.01);
  e2e::xdotool({"key", "--clearmodifiers", "ctrl+z"});
  session.wait_for("return window.mirelkaEditor.state().cues[0].start;", [](const json& s) { return s == 10.0; }, 10s,
                   "undo from the waveform");
  EXPECT_EQ(session.execute("return document.activeElement.className;"), "wave-detail");
}

TEST(WaveformE2E, AVideoWithoutSoundSaysSo) {
  ScratchDir dir;
  const std::string clip = dir.file("mute.mp4");
  auto made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4",
                           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip},
                          StreamMode::capture, StreamMode::capture);
  ASSERT_TRUE(made.has_value()) << made.error();
  const auto driven = start_editor({clip});
  auto& session = *driven;
  session.wait_for("return window.mirelkaEditor.waveform.signal().state;", [](const json& s) { return s == "silent"; }, 30s,
                   "the view to find no sound");
  EXPECT_EQ(session.execute("return document.querySelector('.wave-status').textContent;"), "この動画には音声がありません");
}

}  // namespace
