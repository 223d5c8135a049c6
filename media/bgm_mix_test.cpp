/*
 * Checks the mix at two levels. The command builder is compared with exact expected text, which
 * needs no program or file; then real exports of short generated clips are measured with the probe
 * helpers. Builder cases start from one shared set of inputs and change only what they are about,
 * while each export works in its own scratch folder. Standard output is captured around each
 * export, and the capture is ended before the result is asserted, so that a failed assertion
 * leaves no capture open.
 */
#include "media/bgm_mix.h"

#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

using test_support::count_lines_starting_with;
using test_support::ScratchDir;

MixCommandInputs example_inputs() {
  MixCommandInputs inputs;
  inputs.ffmpeg = "ffmpeg";
  inputs.video_path = "/v/clip.mp4";
  inputs.bgm_path = "/v/bgm.mp3";
  inputs.output_path = "/v/clip_mixed.mp4";
  // Filled by position: volume, loop, fade-in, fade-out. Reordering the fields of MixSettings
  // would change the meaning here and in the table of variants.
  inputs.settings = {0.15, true, 0.5, 2.0};
  inputs.duration = 60.0;
  inputs.video_has_audio = true;
  return inputs;
}

// Joins with single spaces to give one readable string to compare. The borders between arguments
// are lost, so a path with a space needs a check on the vector itself.
std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += (text.empty() ? "" : " ") + argument;
  return text;
}

// With 60 s of video and a 2 s fade-out, the fade starts at 60 - 2 = 58.000, and -t holds the
// output to 60.000.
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
  // Looping accounts for two of the 23 elements, "-stream_loop" and "-1". They stand before the
  // second "-i", which puts the music at index 7; without them it would be at 5.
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
  // Each row settles one choice of the builder. A zero fade adds no filter. A silent video skips
  // amix, so the music chain itself is labelled [aout]. A 5 s fade-out on a 5 s video would start
  // at 0 and is dropped. For 12.3456 s, a 1.5 s fade-out starts at 10.8456, written 10.846. The
  // ".WebM" row also shows that the extension is matched without regard to case, and that a volume
  // of 2 is written "2.0".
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

// The packet count stays text because it is only compared for equality.
struct StreamFacts {
  std::string codec;
  std::string packets;
};

// Splits one line such as "h264,96" at the comma. Without a comma the whole text becomes the codec
// and the count stays empty. The probe needs -count_packets to fill in nb_read_packets.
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
  // Counts separators, not lines: "0\n1" has one newline and means two streams. This relies on the
  // probe text having no newline at its end; empty text means no stream.
  return text.empty() ? 0 : static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

double format_duration(const std::string& path) {
  // std::stod throws when the text is no number, so a file without a readable duration fails the
  // test instead of passing as 0.
  return std::stod(test_support::probe(
      {"-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", path}));
}

// The parameters are, in order, whether the music loops and whether the video has sound.
class BgmMixRun : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(BgmMixRun, WritesVideoCopyAndOneMixedTrack) {
  const auto [loop, video_has_audio] = GetParam();
  ScratchDir dir;
  const auto video = dir.file("my clip.mp4");
  const auto music = dir.file("bgm.mp3");
  const auto output = dir.file("my clip_mixed.mp4");
  test_support::make_clip(video, {.seconds = 4.0, .with_audio = video_has_audio});
  // Shorter than the 4 s video, so the music has to repeat or run out; in both cases the output
  // must keep the video's length.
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
  // Equal codec and packet count are what a stream copy gives; the codec alone would not tell a
  // copy from a new encode.
  EXPECT_EQ(out_video.packets, in_video.packets);
  EXPECT_EQ(stream_facts(output, "a:0").codec, "aac");
  EXPECT_NEAR(format_duration(output), format_duration(video), 0.1);
}

INSTANTIATE_TEST_SUITE_P(LoopAndVideoSound, BgmMixRun,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& test_case) {
                           // Builds names such as "LoopedWithVideoSound". GoogleTest accepts only
                           // letters, digits and underscores here, and each name must be unique.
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
  // The margin allows for sound ending on a whole audio frame, not exactly at the cut.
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
  // The vector needs no lock, as it is read only after the run has returned.
  run.on_progress = [&](double seconds, double duration) { reports.emplace_back(seconds, duration); };
  ::testing::internal::CaptureStdout();
  auto result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, dir.file("out.mp4"), run);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error().description;
  // The report of 0 comes before ffmpeg starts, so a second one is needed to show that status
  // lines were read.
  ASSERT_GE(reports.size(), 2u);
  const double duration = format_duration(video);
  // Compared exactly: the duration passed to the callback must be the very number the probe gives,
  // not a rounded one.
  EXPECT_EQ(reports.front(), std::make_pair(0.0, duration));
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].first, reports[i - 1].first) << i;
    EXPECT_LE(reports[i].first, duration) << i;
    EXPECT_EQ(reports[i].second, duration) << i;
  }
  // ffmpeg's last status line: the whole video written.
  EXPECT_NEAR(reports.back().first, duration, 0.1);
}

}  // namespace
