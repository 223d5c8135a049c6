#include "media/bgm_mix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "tests/support.h"

namespace {

using test_support::count_lines_starting_with;
using test_support::ProgramsOverride;
using test_support::ScratchDir;

// The command of the log's "[FFmpeg Command] " line.
std::string logged_command(const std::string& log) {
  const std::string prefix = "[FFmpeg Command] ";
  const auto begin = log.find(prefix);
  if (begin == std::string::npos) return {};
  const auto end = log.find('\n', begin);
  return log.substr(begin + prefix.size(), end - begin - prefix.size());
}

MixCommandInputs example_inputs() {
  MixCommandInputs inputs;
  inputs.ffmpeg = "ffmpeg";
  inputs.video_path = "/v/clip.mp4";
  inputs.bgm_path = "/v/bgm.mp3";
  inputs.output_path = "/v/clip_mixed.mp4";
  inputs.settings = {0.15, true, 0.5, 2.0};
  inputs.duration = 60.0;
  inputs.video_has_audio = true;
  return inputs;
}

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += (text.empty() ? "" : " ") + argument;
  return text;
}

TEST(BuildBgmMixCommand, WorkedExample) {
  EXPECT_EQ(joined(build_bgm_mix_command(example_inputs())),
            "ffmpeg -y -i /v/clip.mp4 -stream_loop -1 -i /v/bgm.mp3 -filter_complex "
            "[1:a]volume=0.15,afade=t=in:ss=0:d=0.5,afade=t=out:st=58.000:d=2.0[bgm];"
            "[0:a][bgm]amix=inputs=2:duration=first:dropout_transition=2:normalize=0[aout] "
            "-map 0:v:0 -map [aout] -c:v copy -c:a aac -b:a 192k -t 60.000 /v/clip_mixed.mp4");
}

TEST(BuildBgmMixCommand, ArgumentsAreSeparateElements) {
  auto inputs = example_inputs();
  inputs.video_path = "/my videos/a b.mp4";
  const auto command = build_bgm_mix_command(inputs);
  ASSERT_EQ(command.size(), 23u);
  EXPECT_EQ(command[3], "/my videos/a b.mp4");
  EXPECT_EQ(command[7], "/v/bgm.mp3");
}

TEST(BuildBgmMixCommand, Variants) {
  struct Case {
    const char* what;
    MixSettings settings;
    double duration;
    bool video_has_audio;
    std::string output;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no fades", {1.0, false, 0.0, 0.0}, 10.0, true, "/o.mp4",
       "ffmpeg -y -i /v/clip.mp4 -i /v/bgm.mp3 -filter_complex [1:a]volume=1.0[bgm];"
       "[0:a][bgm]amix=inputs=2:duration=first:dropout_transition=2:normalize=0[aout] "
       "-map 0:v:0 -map [aout] -c:v copy -c:a aac -b:a 192k -t 10.000 /o.mp4"},
      {"no video sound", {0.3, true, 1.0, 0.0}, 12.3456, false, "/o.mov",
       "ffmpeg -y -i /v/clip.mp4 -stream_loop -1 -i /v/bgm.mp3 -filter_complex "
       "[1:a]volume=0.3,afade=t=in:ss=0:d=1.0[aout] "
       "-map 0:v:0 -map [aout] -c:v copy -c:a aac -b:a 192k -t 12.346 /o.mov"},
      {"fade-out as long as the video", {0.15, true, 0.0, 5.0}, 5.0, true, "/o.mp4",
       "ffmpeg -y -i /v/clip.mp4 -stream_loop -1 -i /v/bgm.mp3 -filter_complex "
       "[1:a]volume=0.15[bgm];"
       "[0:a][bgm]amix=inputs=2:duration=first:dropout_transition=2:normalize=0[aout] "
       "-map 0:v:0 -map [aout] -c:v copy -c:a aac -b:a 192k -t 5.000 /o.mp4"},
      {"fade-out start rounded", {2, false, 0.25, 1.5}, 12.3456, false, "/o.WebM",
       "ffmpeg -y -i /v/clip.mp4 -i /v/bgm.mp3 -filter_complex "
       "[1:a]volume=2.0,afade=t=in:ss=0:d=0.25,afade=t=out:st=10.846:d=1.5[aout] "
       "-map 0:v:0 -map [aout] -c:v copy -c:a libopus -b:a 192k -t 12.346 /o.WebM"},
  };
  for (const auto& c : cases) {
    auto inputs = example_inputs();
    inputs.settings = c.settings;
    inputs.duration = c.duration;
    inputs.video_has_audio = c.video_has_audio;
    inputs.output_path = c.output;
    EXPECT_EQ(joined(build_bgm_mix_command(inputs)), c.expected) << c.what;
  }
}

struct StreamFacts {
  std::string codec;
  std::string packets;
};

StreamFacts stream_facts(const std::string& path, const std::string& selector) {
  const auto text = test_support::probe({"-select_streams", selector, "-count_packets", "-show_entries",
                                         "stream=codec_name,nb_read_packets", "-of", "csv=p=0", path});
  const auto comma = text.find(',');
  if (comma == std::string::npos) return {text, ""};
  return {text.substr(0, comma), text.substr(comma + 1)};
}

int stream_count(const std::string& path, const std::string& selector) {
  const auto text = test_support::probe(
      {"-select_streams", selector, "-show_entries", "stream=index", "-of", "csv=p=0", path});
  return text.empty() ? 0 : static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

double format_duration(const std::string& path) {
  return std::stod(test_support::probe(
      {"-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", path}));
}

class BgmMixRun : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(BgmMixRun, WritesVideoCopyAndOneMixedTrack) {
  const auto [loop, video_has_audio] = GetParam();
  ScratchDir dir;
  const auto video = dir.file("my clip.mp4");
  const auto music = dir.file("bgm.mp3");
  const auto output = dir.file("my clip_mixed.mp4");
  test_support::make_clip(video, {.seconds = 4.0, .with_audio = video_has_audio});
  test_support::make_clip(music, {.seconds = 1.5, .with_video = false, .audio_codec = "libmp3lame"});

  ::testing::internal::CaptureStdout();
  auto result = run_ffmpeg_bgm_mix(video, music, 0.5, loop, 0.5, 1.0, output);
  const auto log = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Command] "), 1) << log;
  EXPECT_NE(log.find(" -c:a aac -b:a 192k -t "), std::string::npos) << log;

  EXPECT_EQ(stream_count(output, "v"), 1);
  EXPECT_EQ(stream_count(output, "a"), 1);
  const auto in_video = stream_facts(video, "v:0");
  const auto out_video = stream_facts(output, "v:0");
  EXPECT_EQ(out_video.codec, in_video.codec);
  EXPECT_EQ(out_video.packets, in_video.packets);
  EXPECT_EQ(stream_facts(output, "a:0").codec, "aac");
  EXPECT_NEAR(format_duration(output), format_duration(video), 0.1);
}

INSTANTIATE_TEST_SUITE_P(LoopAndVideoSound, BgmMixRun,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& test_case) {
                           return std::string(std::get<0>(test_case.param) ? "Looped" : "Once") +
                                  (std::get<1>(test_case.param) ? "WithVideoSound"
                                                                : "WithoutVideoSound");
                         });

TEST(RunFfmpegBgmMix, WebmOutputGetsOpusSound) {
  ScratchDir dir;
  const auto video = dir.file("clip.webm");
  const auto music = dir.file("bgm.m4a");
  const auto output = dir.file("clip_mixed.webm");
  test_support::make_clip(video, {.seconds = 2.0, .video_codec = "libvpx", .audio_codec = "libopus"});
  test_support::make_clip(music, {.seconds = 1.0, .with_video = false});
  ::testing::internal::CaptureStdout();
  auto result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, output);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(stream_facts(output, "v:0").codec, "vp8");
  EXPECT_EQ(stream_facts(output, "a:0").codec, "opus");
  EXPECT_NEAR(format_duration(output), format_duration(video), 0.1);
}

TEST(RunFfmpegBgmMix, ReportsProgressFromZeroToTheEnd) {
  ScratchDir dir;
  const auto video = dir.file("clip.mp4");
  const auto music = dir.file("bgm.mp3");
  test_support::make_clip(video, {.seconds = 4.0});
  test_support::make_clip(music, {.seconds = 1.5, .with_video = false, .audio_codec = "libmp3lame"});
  std::vector<std::pair<double, double>> reports;
  MixRun run;
  run.on_progress = [&](double seconds, double duration) { reports.emplace_back(seconds, duration); };
  ::testing::internal::CaptureStdout();
  auto result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, dir.file("out.mp4"), run);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error().description;
  ASSERT_GE(reports.size(), 2u);
  const double duration = format_duration(video);
  EXPECT_EQ(reports.front(), std::make_pair(0.0, duration));
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].first, reports[i - 1].first) << i;
    EXPECT_LE(reports[i].first, duration) << i;
    EXPECT_EQ(reports[i].second, duration) << i;
  }
  // ffmpeg's last status line: the whole video written.
  EXPECT_NEAR(reports.back().first, duration, 0.1);
}

// A one-second video with sound and a one-second MP3 beside it.
class RunFfmpegBgmMixOnClips : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::make_clip(video, {.seconds = 1.0});
    test_support::make_clip(music, {.seconds = 1.0, .with_video = false, .audio_codec = "libmp3lame"});
  }

  ScratchDir dir;
  const std::string video = dir.file("clip.mp4");
  const std::string music = dir.file("bgm.mp3");
};

TEST_F(RunFfmpegBgmMixOnClips, ACancelBeforeFfmpegStartsLeavesTheOutputAlone) {
  const auto output = dir.file("chosen.mp4");
  test_support::write_file(output, "the user's own file");
  RunControl control;
  control.cancel();
  MixRun run;
  run.control = &control;
  ::testing::internal::CaptureStdout();
  auto result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, output, run);
  const auto log = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProcessFailure::Kind::cancelled);
  EXPECT_FALSE(result.error().started);
  EXPECT_EQ(test_support::read_file(output), "the user's own file");
  EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Command] "), 0) << log;
}

TEST_F(RunFfmpegBgmMixOnClips, RefusesToOverwriteAnInput) {
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_symlink(video, dir.file("link.mp4"));
  const auto video_bytes = test_support::read_file(video);
  const auto music_bytes = test_support::read_file(music);
  const auto marker = dir.file("ran");
  const auto fake = dir.file("fake-program");
  test_support::write_script(fake, "touch '" + marker + "'\nexit 1");
  ProgramsOverride programs(fake, fake);

  for (const auto& output : {video, dir.file("sub/../clip.mp4"), dir.file("link.mp4"), music,
                             dir.file("./bgm.mp3")}) {
    ::testing::internal::CaptureStdout();
    auto result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, output);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(result) << output;
    EXPECT_EQ(result.error(), "出力先が元の動画またはBGMファイルと同じです。別の出力先を指定してください。");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(test_support::read_file(video), video_bytes);
  EXPECT_EQ(test_support::read_file(music), music_bytes);
}

TEST_F(RunFfmpegBgmMixOnClips, FailureDescriptions) {

  // No duration: nothing is run.
  const auto text = dir.file("notes.txt");
  test_support::write_file(text, "not a video");
  ::testing::internal::CaptureStdout();
  auto result = run_ffmpeg_bgm_mix(text, music, 0.15, true, 0.5, 2.0, dir.file("out.mp4"));
  auto log = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "動画の再生時間を取得できませんでした。");
  EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Command] "), 0) << log;

  // ffmpeg exits non-zero: the description names the command and the status.
  const auto fake = dir.file("ffmpeg");
  test_support::write_script(fake, "exit 7");
  ProgramsOverride programs(fake, "ffprobe");
  ::testing::internal::CaptureStdout();
  result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, dir.file("out.mp4"));
  log = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Command] " + fake + " -y -i " + video + " "), 1) << log;
  EXPECT_EQ(result.error(), "コマンドが終了コード 7 で失敗しました: " + logged_command(log));
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A mix that fails after writing part of its output (the shared stand-in
// writes "abcd" to its last argument, the output, and exits 1) is a failure;
// what it wrote is removed, and a file the user chose to replace is back as
// it was.
TEST_F(RunFfmpegBgmMixOnClips, AMixThatFailsHalfWayLeavesNothingAndKeepsTheChosenFile) {
  const auto fake = dir.file("ffmpeg");
  const auto last_argument = dir.file("last-argument");
  test_support::write_failing_decoder(fake, last_argument, "Conversion failed!");
  ProgramsOverride programs(fake, "ffprobe");
  const auto output = dir.file("out.mp4");
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over an existing file" : "a new file");
    if (existed) test_support::write_file(output, "the user's own file");
    auto expected_names = names_in(dir.path());
    expected_names.insert("last-argument");

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, output);
    ::testing::internal::GetCapturedStderr();
    const auto log = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result);
    // ffmpeg wrote to the output itself, as the command logged says.
    EXPECT_EQ(test_support::read_file(last_argument), output);
    ASSERT_TRUE(log.starts_with("[FFmpeg Command] " + fake + " -y -i " + video + " ")) << log;
    ASSERT_TRUE(log.ends_with(" -t 1.000 " + output + "\n")) << log;
    EXPECT_EQ(result.error(), "コマンドが終了コード 1 で失敗しました: " + logged_command(log));
    EXPECT_EQ(names_in(dir.path()), expected_names);
    if (existed) {
      EXPECT_EQ(test_support::read_file(output), "the user's own file");
    } else {
      EXPECT_FALSE(std::filesystem::exists(output));
    }
  }

  // An output that is there but no regular file is refused before anything runs.
  std::filesystem::remove(last_argument);
  ASSERT_EQ(::mkfifo(dir.file("pipe.mp4").c_str(), 0600), 0);
  ::testing::internal::CaptureStdout();
  const auto refused = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, dir.file("pipe.mp4"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), dir.file("pipe.mp4") + " に書き出せません。通常のファイルではありません。");
  EXPECT_FALSE(std::filesystem::exists(last_argument));
}

// A mix that succeeds replaces the chosen file (through a link, the file the
// link points to) with what ffmpeg wrote, keeping its permission bits.
TEST_F(RunFfmpegBgmMixOnClips, AFinishedMixReplacesTheChosenFileKeepingItsMode) {
  const auto fake = dir.file("ffmpeg");
  test_support::write_script(fake, "for last; do :; done\nprintf 'mixed' > \"$last\"");
  ProgramsOverride programs(fake, "ffprobe");
  std::filesystem::create_directory(dir.file("out"));
  struct Case {
    std::string what;
    std::string chosen;   // the output path given
    std::string written;  // the file that ends up with the mix
    bool existed;
  };
  const std::vector<Case> cases = {
      {"a new file", "out/new.mp4", "out/new.mp4", false},
      {"an existing file", "out/old.mp4", "out/old.mp4", true},
      {"a link to an existing file", "link.mp4", "out/linked.mp4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.existed) {
      test_support::write_file(dir.file(c.written), "old");
      std::filesystem::permissions(dir.file(c.written), static_cast<std::filesystem::perms>(0604));
    }
    if (c.chosen != c.written) std::filesystem::create_symlink(dir.file(c.written), dir.file(c.chosen));
    ::testing::internal::CaptureStdout();
    const auto result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, dir.file(c.chosen));
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(test_support::read_file(dir.file(c.written)), "mixed");
    if (c.existed) {
      struct stat status {};
      ASSERT_EQ(::stat(dir.file(c.written).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0604u);
    }
    if (c.chosen != c.written) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir.file(c.chosen)));
    }
  }
  EXPECT_EQ(names_in(dir.file("out")), (std::set<std::string>{"linked.mp4", "new.mp4", "old.mp4"}));
}

}  // namespace
