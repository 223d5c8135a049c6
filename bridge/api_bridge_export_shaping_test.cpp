// The bridge's music export with the music shaped: the ducking and the
// crossfade from the payload into the command, refused members answered in
// Japanese before ffmpeg runs, and the gain signal gone after the export,
// whether it succeeded or failed.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "bridge/api_bridge.h"
#include "bridge/bridge_test_support.h"
#include "tests/support.h"

namespace {

using bridge_test::dumped;
using bridge_test::keys_of;
using bridge_test::logged;
using nlohmann::json;
using test_support::count_lines_starting_with;
using test_support::ProgramsOverride;
using test_support::ScratchDir;

// Runs the bridge's export with a script in ffmpeg's place, so that the tests read the exact
// command it was given. ffprobe stays the real one, so the clips need real lengths: a 3 s video
// and 1 s of music, which must be looped to fill it.
class ExportWithShaping : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::make_clip(video_, {.seconds = 3.0});
    test_support::make_clip(music_, {.seconds = 1.0, .with_video = false, .audio_codec = "libmp3lame"});
    // Lets the payloads below leave out video_path.
    bridge_.set_current_video_path(video_);
  }

  // A stand-in for ffmpeg that records its arguments, one a line, and exits with `status`.
  std::string recording_ffmpeg(int status) {
    const auto path = dir_.file("ffmpeg");
    // The first loop writes the arguments to the file. The second has an empty body and merely
    // leaves the last argument, the output path, in `last`. The output is written before the exit,
    // so a run with status 1 leaves a file there as well.
    test_support::write_script(path, "for a; do printf '%s\\n' \"$a\"; done > '" + arguments_ +
                                         "'\nfor last; do :; done; printf mixed > \"$last\"; exit " +
                                         std::to_string(status));
    return path;
  }

  // The script overwrites its record, so these are the arguments of the latest run.
  std::vector<std::string> arguments() {
    std::vector<std::string> lines;
    std::istringstream text(test_support::read_file(arguments_));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  std::pair<ApiBridge::Reply, std::string> run(const json& payload) {
    return logged([&] { return bridge_.export_video_with_bgm(payload); });
  }

  // Must stay the first member: the paths below are built from it in declaration order.
  ScratchDir dir_;
  std::string video_ = dir_.file("clip.mp4");
  std::string music_ = dir_.file("bgm.mp3");
  std::string arguments_ = dir_.file("arguments");
  ApiBridge bridge_{std::nullopt};
};

TEST_F(ExportWithShaping, DuckingAndCrossfadeReachTheCommandAndTheGainSignalGoes) {
  for (const int status : {0, 1}) {
    ProgramsOverride programs(recording_ffmpeg(status), "ffprobe");
    // The round with status 0 leaves this file behind, and the payload does not agree to replace
    // one.
    std::filesystem::remove(dir_.file("out.mp4"));
    // The JSON library makes an object of a brace list only if each pair starts with a string, so
    // the cues become an array of [start, end] arrays.
    const json payload = {{"bgm_path", music_},
                          {"output_path", dir_.file("out.mp4")},
                          {"ducking", {{"depth_db", -12}, {"ramp", 0.3}, {"cues", {{0.5, 1.0}, {2.0, 2.5}}}}},
                          {"crossfade", 0.25}};
    const auto [reply, log] = run(payload);
    EXPECT_EQ(reply["success"], status == 0) << dumped(reply) << log;
    const auto args = arguments();
    // The signal's folder is not known beforehand, so the argument is found by its file name.
    const auto gain = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.ends_with("/ducking-gain.f32"); });
    ASSERT_NE(gain, args.end()) << log;
    // Keeps `gain - 9` below inside the list: nine arguments, from the music's "-i" to the
    // signal's own "-i", stand before the path.
    ASSERT_GE(gain - args.begin(), 9);
    EXPECT_EQ(std::vector<std::string>(gain - 9, gain + 1),
              (std::vector<std::string>{"-i", music_, "-f", "f32le", "-ar", "1000", "-ac", "1", "-i", *gain}))
        << "no -stream_loop: the loop is crossfaded in the graph";
    // The graph is the argument that follows the option's name.
    const auto graph = *(std::find(args.begin(), args.end(), "-filter_complex") + 1);
    EXPECT_NE(graph.find("acrossfade=d=0.25:c1=tri:c2=tri"), std::string::npos) << graph;
    EXPECT_NE(graph.find("[music][duck]amultiply[bgm]"), std::string::npos) << graph;
    EXPECT_FALSE(std::filesystem::exists(*gain)) << *gain;
    // The folder must go too, not just the file in it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(*gain).parent_path())) << *gain;
  }
}

TEST_F(ExportWithShaping, NoCrossfadeWithoutTheLoopOrForALongerMusic) {
  ProgramsOverride programs(recording_ffmpeg(0), "ffprobe");
  const auto long_music = dir_.file("long.mp3");
  // 5 s against the video's 3 s: no second pass of the music is needed, so there is no seam to
  // crossfade.
  test_support::make_clip(long_music, {.seconds = 5.0, .with_video = false, .audio_codec = "libmp3lame"});
  struct Case {
    const char* what;
    json payload;
    bool stream_loop;
  };
  // With the loop off neither way of looping may appear; in the other two cases the plain
  // -stream_loop stays and the crossfade is left out.
  const std::vector<Case> cases = {
      {"loop off", {{"bgm_path", music_}, {"loop", false}, {"crossfade", 0.5}}, false},
      {"music longer than the video", {{"bgm_path", long_music}, {"crossfade", 0.5}}, true},
      {"crossfade 0", {{"bgm_path", music_}, {"crossfade", 0}}, true},
  };
  for (const auto& c : cases) {
    // These payloads give no output_path, so the export picks this name beside the video. It must
    // be free again for the next case.
    std::filesystem::remove(dir_.file("clip_mixed.mp4"));
    const auto [reply, log] = run(c.payload);
    ASSERT_EQ(reply["success"], true) << c.what << dumped(reply);
    const auto args = arguments();
    EXPECT_EQ(std::count(args.begin(), args.end(), "-stream_loop"), c.stream_loop ? 1 : 0) << c.what;
    const auto graph = *(std::find(args.begin(), args.end(), "-filter_complex") + 1);
    EXPECT_EQ(graph.find("acrossfade"), std::string::npos) << c.what;
    // The music input runs straight into the volume filter, with no stage before it.
    EXPECT_TRUE(graph.starts_with("[1:a]volume=")) << c.what << ": " << graph;
  }
}

TEST_F(ExportWithShaping, RefusedMembersAreAnsweredBeforeFfmpegRuns) {
  ProgramsOverride programs(recording_ffmpeg(0), "ffprobe");
  // One case for each kind of refusal: a depth below -60, a cue that ends before it starts (3 to
  // 2, counted from 1 in the message, hence 2), a text in place of an object, and a number sent as
  // text.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"ducking", {{"depth_db", -80}, {"ramp", 0.3}, {"cues", json::array()}}}},
       "BGM を下げる量 (depth_db) は -60〜0 dB の数値で指定してください。"},
      {{{"ducking", {{"depth_db", -12}, {"ramp", 0.3}, {"cues", {{1, 2}, {3, 2}}}}}},
       "字幕の時間 (ducking.cues の 2 番目) が正しくありません。開始と終了を 0 以上の秒数で、開始 ≤ 終了 となるよう指定してください。"},
      {{{"ducking", "on"}}, "BGM を下げる設定 (ducking) の形式が正しくありません。"},
      {{{"crossfade", "0.5"}}, "クロスフェード (crossfade) は 0〜10 秒の数値で指定してください。"},
  };
  for (const auto& [members, error] : cases) {
    json payload = members;
    payload["bgm_path"] = music_;
    // Removed before the run, so that finding it afterwards proves ffmpeg was started for this
    // very case.
    std::filesystem::remove(arguments_);
    const auto [reply, log] = run(payload);
    ASSERT_EQ(keys_of(reply), (std::vector<std::string>{"success", "error"})) << payload.dump();
    EXPECT_EQ(reply["error"], error);
    EXPECT_EQ(count_lines_starting_with(log, "[ERROR] export_video_with_bgm: " + error), 1) << log;
    EXPECT_FALSE(std::filesystem::exists(arguments_)) << "ffmpeg ran for " << payload.dump();
  }
}

}  // namespace
