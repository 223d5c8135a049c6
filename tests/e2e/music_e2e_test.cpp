// The music panel in the real program under Xvfb: the music chosen through
// the real file dialog, the preview in step with the video, an export read
// back with ffprobe and ffmpeg, the question before an export replaces a
// file, an export cancelled from the page, and the window closed during an
// export. After each, no ffmpeg of ours is left.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "media/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/editor_support.h"
#include "tests/support.h"

namespace {

using namespace std::chrono_literals;
using e2e::start_editor;
using e2e::WebDriverSession;
using nlohmann::json;
using test_support::ScratchDir;

std::string run_checked(const std::vector<std::string>& argv) {
  auto result = run_process(argv, StreamMode::capture, StreamMode::capture);
  if (!result) throw std::runtime_error(result.error());
  return result->standard_output + result->standard_error;
}

// A clip whose own sound is silence, so that what is heard in the mix is the music.
void make_quiet_clip(const std::string& path, double seconds) {
  const std::string length = std::to_string(seconds);
  run_checked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=" + length,
               "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", length, "-c:v", "libx264", "-preset",
               "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path});
}

// A long clip made in a second or two: a tiny picture at 2 frames per second
// and uncompressed silence, in Matroska. Its export takes tens of seconds.
void make_long_clip(const std::string& path, double seconds) {
  const std::string length = std::to_string(seconds);
  run_checked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=2:duration=" + length, "-f",
               "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", length, "-c:v", "libx264", "-preset", "ultrafast",
               "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", path});
}

json music_state(WebDriverSession& session) { return session.execute("return window.mirelkaEditor.music.state();"); }

// Clicks "BGMを選ぶ" and answers the real dialog with `path`, as a user would.
void choose_music(WebDriverSession& session, const std::string& path) {
  session.click("#music-choose");
  e2e::answer_open_dialog(path);
  session.wait_for("return window.mirelkaEditor.music.state();", [&](const json& s) {
    return s["music"] == path && s["musicReady"] == true;
  }, 60s, "the music to be chosen and decoded");
}

// The ffmpeg processes whose command line names `text`.
std::string ffmpeg_naming(const std::string& text) {
  auto found = run_process({"pgrep", "-af", "ffmpeg"}, StreamMode::capture, StreamMode::capture);
  if (!found) return "";  // pgrep exits 1 when nothing matches
  std::string matching;
  std::istringstream lines(found->standard_output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) != std::string::npos) matching += line + "\n";
  }
  return matching;
}

void wait_until_no_ffmpeg_naming(const std::string& text, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ffmpeg_naming(text).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
}

// The mean volume (dB) of `seconds` of sound from `from`, by ffmpeg's volumedetect.
double mean_volume(const std::string& path, double from, double seconds) {
  const std::string report = run_checked({"ffmpeg", "-v", "info", "-nostats", "-ss", std::to_string(from), "-t",
                                          std::to_string(seconds), "-i", path, "-vn", "-af", "volumedetect", "-f",
                                          "null", "-"});
  std::smatch match;
  if (!std::regex_search(report, match, std::regex(R"(mean_volume: (-?[0-9.]+|-inf) dB)"))) {
    throw std::runtime_error("no mean volume in: " + report);
  }
  return match[1] == "-inf" ? -200.0 : std::stod(match[1]);
}

void set_field(WebDriverSession& session, const std::string& id, const std::string& value) {
  session.execute(
      "const f = document.getElementById(arguments[0]); f.value = arguments[1]; f.dispatchEvent(new Event('input'));",
      json::array({id, value}));
}

TEST(MusicE2E, PreviewsInStepAndExportsTheMix) {
  ScratchDir dir;
  const std::string clip = dir.file("movie.mp4");
  const std::string tone = dir.file("bgm tone.wav");
  make_quiet_clip(clip, 20.0);
  e2e::make_tone(tone, 3.0);
  const auto driven = start_editor({clip});
  auto& session = *driven;
  ASSERT_EQ(session.execute("return document.getElementById('app').dataset.phase;"), "ready");
  choose_music(session, tone);
  EXPECT_NE(session.execute("return document.querySelector('.music-file').textContent;").get<std::string>().find("bgm tone.wav"),
            std::string::npos);
  EXPECT_EQ(music_state(session)["output"], dir.file("movie_mixed.mp4"));

  // While the video plays the music sounds on the video's clock, with the export's gain.
  session.execute("document.getElementById('player').play();");
  const json playing = session.wait_for(
      "const s = window.mirelkaEditor.music.state().preview; const v = document.getElementById('player');"
      "return s.playing && v.currentTime > 1.5 ? {music: s.videoTime, video: v.currentTime, gain: s.gain, context: s.contextState} : null;",
      [](const json& v) { return v.is_object(); }, 30s, "the preview to play");
  EXPECT_NEAR(playing["music"].get<double>(), playing["video"].get<double>(), 0.05);
  EXPECT_NEAR(playing["gain"].get<double>(), 0.15, 1e-9) << "past the fade-in: the volume alone";
  EXPECT_EQ(playing["context"], "running");
  // A jump and a new speed keep it in step.
  session.execute("const v = document.getElementById('player'); v.currentTime = 12; v.playbackRate = 1.5;");
  const json jumped = session.wait_for(
      "const s = window.mirelkaEditor.music.state().preview; const v = document.getElementById('player');"
      "return s.playing && v.currentTime > 12.5 ? {music: s.videoTime, video: v.currentTime} : null;",
      [](const json& v) { return v.is_object(); }, 30s, "the preview to follow the jump");
  EXPECT_NEAR(jumped["music"].get<double>(), jumped["video"].get<double>(), 0.05);
  session.click("#music-preview-toggle");
  session.wait_for("return window.mirelkaEditor.music.state().preview.playing;", [](const json& p) { return p == false; },
                   10s, "the preview to be muted");
  session.execute("document.getElementById('player').pause();");

  // Settings that make no sense are refused before anything is sent.
  set_field(session, "music-fade-in", "-1");
  EXPECT_EQ(session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.music.export().then(done);"),
            nullptr);
  EXPECT_EQ(session.execute("return document.getElementById('music-message').textContent;"),
            "フェードインの秒数に負の値は指定できません。");
  set_field(session, "music-fade-in", "0.5");

  // Another output file, through the real save dialog: it opens on the
  // default's folder and name, and takes what is typed.
  session.click("#music-output");
  e2e::fill_in_dialog(e2e::wait_for_window("名前を付けて保存"), "名前を付けて保存", {"ctrl+a"}, "mixed here.mp4");
  const std::string output = dir.file("mixed here.mp4");
  session.wait_for("return window.mirelkaEditor.music.state().output;", [&](const json& o) { return o == output; }, 30s,
                   "the chosen output file");

  const json outcome = session.execute_async(
      "const done = arguments[arguments.length - 1]; window.mirelkaEditor.music.export().then(done);");
  ASSERT_EQ(outcome["success"], true) << outcome.dump();
  EXPECT_EQ(outcome["output_path"], output);
  const std::string shown = session.execute("return document.getElementById('music-message').textContent;");
  EXPECT_NE(shown.find("BGM付き動画の書き出しが完了しました。"), std::string::npos);
  EXPECT_NE(shown.find(output), std::string::npos);

  const std::string streams = run_checked({"ffprobe", "-v", "error", "-show_entries",
                                           "stream=codec_type,codec_name:format=duration", "-of", "compact", output});
  EXPECT_EQ(streams,
            "stream|codec_name=h264|codec_type=video\n"
            "stream|codec_name=aac|codec_type=audio\n" +
                run_checked({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "compact", output}))
      << streams;
  const double duration = std::stod(
      run_checked({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", output}));
  EXPECT_NEAR(duration, 20.0, 0.1);
  const double start = mean_volume(output, 0.0, 0.3);
  const double middle = mean_volume(output, 9.0, 2.0);
  EXPECT_LT(start, middle - 3.0) << "fading in: " << start << " dB against " << middle << " dB";
  EXPECT_GT(middle, -60.0) << "the looped music is heard in the middle (silence reads -91 dB or less)";
}

// An export whose default output is already there asks first: cancelled,
// the file keeps its bytes; agreed, it is replaced by the mix.
TEST(MusicE2E, AsksBeforeReplacingTheDefaultOutput) {
  ScratchDir dir;
  const std::string clip = dir.file("movie.mp4");
  const std::string tone = dir.file("tone.wav");
  const std::string output = dir.file("movie_mixed.mp4");
  make_quiet_clip(clip, 3.0);
  e2e::make_tone(tone, 1.0);
  test_support::write_file(output, "the user's own file");
  const auto driven = start_editor({clip});
  auto& session = *driven;
  choose_music(session, tone);
  ASSERT_EQ(music_state(session)["output"], output);
  const auto start_export = [&] {
    session.execute("window.exportOutcome = undefined;"
                    "window.mirelkaEditor.music.export().then((r) => { window.exportOutcome = r; });");
    e2e::wait_for_dialog(session, "「movie_mixed.mp4」はすでにあります。");
  };
  const auto outcome = [&] {
    return session.wait_for("return window.exportOutcome === undefined ? false : {outcome: window.exportOutcome};",
                            [](const json& o) { return o.is_object(); }, 60s, "the export's outcome")["outcome"];
  };

  start_export();
  const std::string question = session.execute("return document.querySelector('#modal-root .dialog').textContent;");
  EXPECT_NE(question.find(output), std::string::npos) << question;
  e2e::choose(session, "cancel");
  EXPECT_EQ(outcome(), nullptr) << "no export started";
  EXPECT_EQ(test_support::read_file(output), "the user's own file");
  EXPECT_EQ(session.execute("return document.getElementById('music-message').textContent;"),
            "書き出しを取りやめました。書き出し先のファイルはそのままです。");

  start_export();
  e2e::choose(session, "replace");
  const json replaced = outcome();
  ASSERT_EQ(replaced["success"], true) << replaced.dump();
  EXPECT_EQ(run_checked({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", output}),
            "video\naudio\n");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("movie_mixed.mirelka-")) << entry.path();
  }
}

// A long export, so that there is time to stop it.
class LongExport : public ::testing::Test {
 protected:
  void SetUp() override {
    clip_ = dir_.file("long.mkv");
    output_ = dir_.file("long_mixed.mkv");
    make_long_clip(clip_, 600.0);
    e2e::make_tone(dir_.file("tone.wav"), 3.0);
  }

  // Starts the export from the page and waits for its first progress.
  void start_export(WebDriverSession& session) {
    choose_music(session, dir_.file("tone.wav"));
    session.execute("window.mirelkaEditor.music.export().then((r) => { window.exportOutcome = r; });");
    session.wait_for("return window.mirelkaEditor.music.state().progress;", [](const json& p) { return p.get<double>() > 0; },
                     60s, "the export's progress");
    ASSERT_FALSE(ffmpeg_naming(writing_).empty()) << "the export runs";
  }

  // Anything the export left beside the output besides the output itself.
  bool aside_left() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().string().starts_with(dir_.file("long_mixed.mirelka-"))) return true;
    }
    return false;
  }

  ScratchDir dir_;
  std::string clip_;
  std::string output_;
  // What ffmpeg's command names: the temporary it writes beside the output.
  const std::string writing_ = dir_.file("long_mixed.mirelka-part-");
};

TEST_F(LongExport, CancelFromThePageStopsItAndRemovesTheOutput) {
  const auto driven = start_editor({clip_});
  auto& session = *driven;
  start_export(session);
  const std::string progress = session.execute("return window.mirelkaEditor.music.state().progressText;");
  EXPECT_TRUE(std::regex_search(progress, std::regex("^[0-9]+%"))) << progress;
  // The page stays usable: editing goes on while the export runs.
  EXPECT_EQ(session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.run('add-cue').then(done);"),
            true);
  // A second export is refused, by the page and by the back end.
  EXPECT_EQ(session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.music.export().then(done);"),
            nullptr);
  EXPECT_EQ(session.execute("return document.getElementById('music-message').textContent;"), "書き出しはすでに実行中です。");
  const auto second = e2e::reply_of(e2e::call_page(session, "export_video_with_bgm",
                                                   json::array({{{"bgm_path", dir_.file("tone.wav")},
                                                                 {"output_path", dir_.file("other.mp4")}}})));
  EXPECT_EQ(second["success"], false);
  EXPECT_EQ(second["error"], "書き出しはすでに実行中です。");

  session.click("#music-cancel");
  const json outcome = session.wait_for("return window.exportOutcome || null;", [](const json& o) { return o.is_object(); },
                                        30s, "the export to end");
  EXPECT_EQ(outcome, json({{"success", false}, {"error", "書き出しを中止しました。"}}));
  EXPECT_EQ(session.execute("return document.getElementById('music-message').textContent;"), "書き出しを中止しました。");
  wait_until_no_ffmpeg_naming(writing_, 5s);
  EXPECT_EQ(ffmpeg_naming(writing_), "");
  EXPECT_FALSE(std::filesystem::exists(output_));
  EXPECT_FALSE(aside_left());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("other.mp4")));
}

TEST_F(LongExport, ClosingTheWindowDuringAnExportAsksAndStopsIt) {
  const auto driven = start_editor({clip_});
  auto& session = *driven;
  start_export(session);
  const auto window = e2e::wait_for_window(e2e::kMainWindowName);
  e2e::request_close(window);
  session.wait_for("const d = document.querySelector('#modal-root .dialog'); return d ? d.textContent : null;",
                   [](const json& text) { return text.is_string() && text.get<std::string>().find("書き出し中") != std::string::npos; },
                   30s, "the question about the running export");
  e2e::wait_for_close_wait_over(session);
  EXPECT_EQ(session.execute("return window.mirelkaEditor.closing().asked;"), 1);
  EXPECT_FALSE(e2e::find_windows(e2e::kMainWindowName).empty()) << "the window waits for the answer";
  EXPECT_FALSE(ffmpeg_naming(writing_).empty()) << "and the export goes on meanwhile";
  session.click("#modal-root button[data-choice='stop']");
  e2e::wait_for_no_window(e2e::kMainWindowName, 30s);
  wait_until_no_ffmpeg_naming(writing_, 5s);
  EXPECT_EQ(ffmpeg_naming(writing_), "");
  EXPECT_FALSE(std::filesystem::exists(output_));
  EXPECT_FALSE(aside_left());
}

}  // namespace

namespace {

// Three cues in a file beside the video; the music lowered under them in
// the preview (its gain node, and the copies of a crossfaded loop), an added
// cue followed while the preview plays, and the export measured inside and
// between the cues. The panel's screenshot is kept in the artifacts.
TEST(MusicE2E, LowersTheMusicUnderTheCuesInThePreviewAndTheExport) {
  ScratchDir dir;
  const std::string clip = dir.file("movie.mp4");
  const std::string tone = dir.file("tone.wav");
  make_quiet_clip(clip, 10.0);
  e2e::make_tone(tone, 3.0);
  test_support::write_file(dir.file("movie.vtt"),
                           "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n一つ目\n\n00:00:03.000 --> 00:00:04.000\n二つ目\n\n"
                           "00:00:05.000 --> 00:00:06.000\n三つ目\n");
  const auto driven = start_editor({clip});
  auto& session = *driven;
  choose_music(session, tone);
  EXPECT_EQ(music_state(session)["cues"], 3);
  session.click("#music-duck");
  EXPECT_EQ(music_state(session)["shaping"], (json{{"duck", true}, {"depthDb", "-12"}, {"ramp", "0.3"}, {"crossfade", "0.5"}}));
  session.execute("document.getElementById('music-slot').scrollIntoView();");
  std::ofstream(e2e::environment().artifacts / "music-panel-ducking.png", std::ios::binary) << session.screenshot_png();

  const double low = std::pow(10.0, -12.0 / 20);
  const auto preview_between = [&](double from, double to) {
    return session.wait_for(
        "const s = window.mirelkaEditor.music.state().preview;"
        "return s.playing && s.videoTime > " + std::to_string(from) + " && s.videoTime < " + std::to_string(to) +
            " ? s : null;",
        [](const json& s) { return s.is_object(); }, 30s, "the preview to play there");
  };
  session.execute("const v = document.getElementById('player'); v.currentTime = 1.1; v.play();");
  const json inside = preview_between(1.4, 1.9);
  EXPECT_NEAR(inside["duck"].get<double>(), low, 1e-6);
  EXPECT_NEAR(inside["duckParam"].get<double>(), low, 0.01) << "the gain node follows the envelope";
  EXPECT_GE(inside["sources"].get<int>(), 1);
  const json between = preview_between(2.4, 2.6);
  EXPECT_NEAR(between["duck"].get<double>(), 1.0, 1e-6);
  EXPECT_NEAR(between["duckParam"].get<double>(), 1.0, 0.01);
  const json looped = preview_between(3.1, 3.9);
  EXPECT_EQ(looped["sources"], 2) << "past the loop point the next copy sounds with the one fading out";
  session.execute("document.getElementById('player').pause();");

  // A cue added at 7 s while the preview plays lowers the music there at once.
  session.execute("const v = document.getElementById('player'); v.currentTime = 6.6; v.play();");
  preview_between(6.6, 6.9);
  session.execute("window.mirelkaEditor.run('add-cue');");
  session.wait_for("return window.mirelkaEditor.music.state().cues;", [](const json& n) { return n == 4; }, 10s,
                   "the panel to take the new cue");
  const json added = preview_between(7.5, 8.3);
  EXPECT_NEAR(added["duck"].get<double>(), low, 1e-6) << added.dump();
  EXPECT_NEAR(added["duckParam"].get<double>(), low, 0.01) << added.dump();
  session.execute("document.getElementById('player').pause();");
  session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.run('undo').then(done);");
  session.wait_for("return window.mirelkaEditor.music.state().cues;", [](const json& n) { return n == 3; }, 10s,
                   "the added cue undone");

  const json outcome = session.execute_async(
      "const done = arguments[arguments.length - 1]; window.mirelkaEditor.music.export().then(done);");
  ASSERT_EQ(outcome["success"], true) << outcome.dump();
  const std::string output = dir.file("movie_mixed.mp4");
  for (const double cue : {1.0, 3.0, 5.0}) {
    const double under = mean_volume(output, cue + 0.2, 0.6);
    const double after = mean_volume(output, cue + 1.35, 0.3);
    EXPECT_NEAR(after - under, 12.0, 1.0) << "the cue at " << cue << ": " << under << " dB against " << after << " dB";
  }
}

}  // namespace
