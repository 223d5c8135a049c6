// The music shaped in the export: its command with ducking and with a
// crossfaded loop, the level of the mixed music measured inside and between
// cues, 5,000 cues, the loop point without a jump, and the gain signal's
// folder gone however the mix ends.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <set>

#include "media/bgm_mix.h"
#include "media/process.h"
#include "tests/support.h"

namespace {

using test_support::names_in;
using test_support::ProgramsOverride;
using test_support::ScratchDir;

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += (text.empty() ? "" : " ") + argument;
  return text;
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

TEST(BuildBgmMixCommand, WithDuckingAndCrossfade) {
  const std::string chain = "volume=0.15,afade=t=in:ss=0:d=0.5,afade=t=out:st=58.000:d=2.0";
  const std::string ducking =
      ",aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo[music];"
      "[2:a]aresample=48000,pan=stereo|c0=c0|c1=c0[duck];[music][duck]amultiply";
  const std::string loop =
      "[1:a]asplit=3[head][tail][intro];[head]atrim=end=0.5[h];[tail]atrim=start=0.5,asetpts=PTS-STARTPTS[t];"
      "[intro]atrim=end=0.5[i];[t][i]acrossfade=d=0.5:c1=tri:c2=tri,aloop=loop=-1:size=2147483647[unit];"
      "[h][unit]concat=n=2:v=0:a=1,";
  const std::string mix = "[bgm];[0:a][bgm]amix=inputs=2:duration=first:dropout_transition=2:normalize=0[aout]";
  const std::string tail = " -map 0:v:0 -map [aout] -c:v copy -c:a aac -b:a 192k -t 60.000 /v/clip_mixed.mp4";
  const std::string gain_input = " -f f32le -ar 1000 -ac 1 -i /tmp/mirelka-abc123/ducking-gain.f32";
  struct Case {
    const char* what;
    std::string gain_path;
    double crossfade;
    bool video_has_audio;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ducking", "/tmp/mirelka-abc123/ducking-gain.f32", 0, true,
       "ffmpeg -y -i /v/clip.mp4 -stream_loop -1 -i /v/bgm.mp3" + gain_input + " -filter_complex [1:a]" + chain +
           ducking + mix + tail},
      {"ducking, no video sound", "/tmp/mirelka-abc123/ducking-gain.f32", 0, false,
       "ffmpeg -y -i /v/clip.mp4 -stream_loop -1 -i /v/bgm.mp3" + gain_input + " -filter_complex [1:a]" + chain +
           ducking + "[aout]" + tail},
      {"crossfade: the loop is in the graph", "", 0.5, true,
       "ffmpeg -y -i /v/clip.mp4 -i /v/bgm.mp3 -filter_complex " + loop + chain + mix + tail},
      {"both", "/tmp/mirelka-abc123/ducking-gain.f32", 0.5, true,
       "ffmpeg -y -i /v/clip.mp4 -i /v/bgm.mp3" + gain_input + " -filter_complex " + loop + chain + ducking + mix +
           tail},
      {"neither: as without shaping", "", 0, true,
       "ffmpeg -y -i /v/clip.mp4 -stream_loop -1 -i /v/bgm.mp3 -filter_complex [1:a]" + chain + mix + tail},
  };
  for (const auto& c : cases) {
    auto inputs = example_inputs();
    inputs.gain_path = c.gain_path;
    inputs.crossfade = c.crossfade;
    inputs.video_has_audio = c.video_has_audio;
    EXPECT_EQ(joined(build_bgm_mix_command(inputs)), c.expected) << c.what;
  }
}

TEST(LoopCrossfade, InPlayOnlyForALoopedShorterMusicAndAtMostHalfOfIt) {
  struct Row {
    bool loop;
    double crossfade, music, video, expected;
  };
  const std::vector<Row> rows = {
      {true, 0.5, 3, 10, 0.5}, {false, 0.5, 3, 10, 0}, {true, 0, 3, 10, 0},   {true, 0.5, 10, 10, 0},
      {true, 0.5, 12, 10, 0},  {true, 2, 3, 10, 1.5},  {true, 0.5, 0, 10, 0}, {true, -1, 3, 10, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(loop_crossfade(r.loop, r.crossfade, r.music, r.video), r.expected)
        << r.loop << " " << r.crossfade << " " << r.music << " " << r.video;
  }
}

std::string run_checked(const std::vector<std::string>& argv) {
  auto result = run_process(argv, StreamMode::capture, StreamMode::capture);
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return result ? result->standard_output : std::string();
}

// A video whose own sound is silence, so that the mix's sound is the music's.
void make_quiet_video(const std::string& path, double seconds, bool with_audio = true) {
  const std::string length = std::to_string(seconds);
  std::vector<std::string> command = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=64x48:rate=5:duration=" + length};
  if (with_audio) command.insert(command.end(), {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"});
  command.insert(command.end(), {"-t", length, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (with_audio) command.insert(command.end(), {"-c:a", "aac"});
  command.push_back(path);
  run_checked(command);
}

// A steady sine as the music, uncompressed, so that its length is exact.
void make_tone(const std::string& path, double seconds, int frequency) {
  run_checked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration=" + std::to_string(seconds),
               "-c:a", "pcm_s16le", path});
}

// The output's sound, decoded to mono 16-bit samples at 48 kHz.
std::vector<std::int16_t> decoded(const std::string& path) {
  const auto bytes = run_checked({"ffmpeg", "-v", "error", "-i", path, "-vn", "-ac", "1", "-ar", "48000", "-f",
                                  "s16le", "-"});
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Level in dB (full scale) of the samples from `from` to `to` seconds.
double level_db(const std::vector<std::int16_t>& samples, double from, double to) {
  const auto begin = static_cast<std::size_t>(from * 48000);
  const auto end = std::min(samples.size(), static_cast<std::size_t>(to * 48000));
  double sum = 0;
  for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return 10 * std::log10(sum / static_cast<double>(end - begin) / (32768.0 * 32768.0));
}

MixSettings plain(bool loop) { return MixSettings{1.0, loop, 0.0, 0.0}; }

std::expected<void, ProcessFailure> mix(const std::string& video, const std::string& music, const MixSettings& settings,
                                        const MixShaping& shaping, const std::string& output, const MixRun& run = {}) {
  ::testing::internal::CaptureStdout();
  auto result = run_ffmpeg_bgm_mix(video, music, settings, shaping, output, run);
  ::testing::internal::GetCapturedStdout();
  return result;
}

class ShapedMix : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string video = dir.file("clip.mp4");
  std::string music = dir.file("tone.wav");
  std::string output = dir.file("out.mp4");
};

// Three cues of a 6-second video: the music is down by the depth inside
// them and at full level between them, measured in the written file.
TEST_F(ShapedMix, TheMusicIsLoweredByTheDepthInsideTheCuesAndNotBetween) {
  make_quiet_video(video, 6.0);
  make_tone(music, 8.0, 440);
  MixShaping shaping;
  shaping.ducking = DuckingSettings{-12.0, 0.3, {{0.5, 1.5}, {2.5, 3.5}, {4.5, 5.5}}};
  auto result = mix(video, music, plain(false), shaping, output);
  ASSERT_TRUE(result) << result.error().description;
  const auto shaped = decoded(output);
  ASSERT_GE(shaped.size(), 5 * 48000u);
  // The same mix without ducking is the reference level.
  const auto reference_path = dir.file("reference.mp4");
  ASSERT_TRUE(mix(video, music, plain(false), MixShaping{}, reference_path));
  const auto reference = decoded(reference_path);
  const double full = level_db(reference, 0.5, 5.5);
  EXPECT_NEAR(full, level_db(reference, 2.0, 2.2), 0.2) << "the reference is steady";
  const std::vector<std::pair<double, double>> inside = {{0.6, 1.4}, {2.6, 3.4}, {4.6, 5.4}};
  const std::vector<std::pair<double, double>> between = {{0.0, 0.15}, {1.85, 2.15}, {3.85, 4.15}, {5.85, 5.95}};
  for (const auto& [from, to] : inside) EXPECT_NEAR(level_db(shaped, from, to), full - 12.0, 1.0) << from;
  for (const auto& [from, to] : between) EXPECT_NEAR(level_db(shaped, from, to), full, 1.0) << from;
  // Half way down a ramp (linear in gain): (1 + 10^(−12/20)) / 2 of the level.
  EXPECT_NEAR(level_db(shaped, 2.34, 2.36), full + 20 * std::log10((1 + std::pow(10, -0.6)) / 2), 1.0);
}

TEST_F(ShapedMix, FiveThousandCuesExportWithAShortCommand) {
  make_quiet_video(video, 60.0, false);
  make_tone(music, 2.0, 440);
  DuckingSettings ducking{-12.0, 0.001, {}};
  for (int i = 0; i < 5000; ++i) ducking.cues.push_back({i * 0.012, i * 0.012 + 0.006});
  MixShaping shaping;
  shaping.ducking = ducking;
  ::testing::internal::CaptureStdout();
  auto result = run_ffmpeg_bgm_mix(video, music, plain(true), shaping, output, MixRun{});
  const auto log = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error().description;
  const auto command = log.substr(log.find("[FFmpeg Command] "));
  EXPECT_LT(command.size(), 2000u) << "no argument grows with the cues";
  EXPECT_NEAR(std::stod(test_support::probe({"-show_entries", "format=duration", "-of", "csv=p=0", output})), 60.0, 0.1);
  // Cue 4000 (48.000–48.006 s) and the gap after it, in one 12 ms period.
  const auto samples = decoded(output);
  EXPECT_LT(level_db(samples, 48.0015, 48.0045), level_db(samples, 48.0075, 48.0105) - 6.0);
}

// The largest step between neighbouring samples from `from` to `to` seconds.
int largest_step(const std::vector<std::int16_t>& samples, double from, double to) {
  int largest = 0;
  const auto end = std::min(samples.size(), static_cast<std::size_t>(to * 48000));
  for (auto i = static_cast<std::size_t>(from * 48000) + 1; i < end; ++i) {
    largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
  }
  return largest;
}

// A 441 Hz tone of 1.55 s ends part way through a cycle: looped as it is it
// jumps at every loop point; crossfaded over 0.55 s (a whole number of
// cycles apart) it runs on without a jump and at one level.
TEST_F(ShapedMix, TheCrossfadedLoopHasNoJumpAndKeepsItsLevel) {
  make_quiet_video(video, 5.0, false);
  make_tone(music, 1.55, 441);
  // A sine of amplitude 1/8 moves at most 2π·441/48000 of that per sample.
  const double sine_step = 32768.0 / 8 * 2 * M_PI * 441 / 48000;
  MixShaping shaping;
  shaping.crossfade = 0.55;
  ASSERT_TRUE(mix(video, music, plain(true), shaping, output));
  const auto crossfaded = decoded(output);
  EXPECT_LT(largest_step(crossfaded, 0.05, 4.9), 1.5 * sine_step);
  const double level = level_db(crossfaded, 0.05, 4.9);
  for (double from = 0.05; from < 4.85; from += 0.05) {
    EXPECT_NEAR(level_db(crossfaded, from, from + 0.05), level, 0.5) << from;
  }

  const auto hard = dir.file("hard.mp4");
  ASSERT_TRUE(mix(video, music, plain(true), MixShaping{}, hard));
  EXPECT_GT(largest_step(decoded(hard), 0.05, 4.9), 3 * sine_step) << "the measure sees a jump where there is one";
}

class ShapedMixFolder : public ShapedMix {
 protected:
  void SetUp() override {
    make_quiet_video(video, 2.0, false);
    make_tone(music, 1.0, 440);
    std::filesystem::create_directory(parent);
    run.temporary_parent = parent;
    run.replace_existing = true;
    shaping.ducking = DuckingSettings{-12.0, 0.3, {{0.5, 1.0}}};
  }
  // A stand-in for ffmpeg that notes whether the gain signal is there while it runs.
  std::string fake_ffmpeg(const std::string& ending) {
    const auto path = dir.file("ffmpeg");
    test_support::write_script(path, "for a; do case \"$a\" in *ducking-gain.f32) ls -l \"$a\" > '" + seen + "';; esac; done\n" + ending);
    return path;
  }
  std::string parent = dir.file("temporary");
  std::string seen = dir.file("seen");
  MixRun run;
  MixShaping shaping;
};

TEST_F(ShapedMixFolder, TheGainSignalIsThereWhileFfmpegRunsAndGoneAfterASuccess) {
  ASSERT_TRUE(mix(video, music, plain(true), shaping, output, run));
  EXPECT_TRUE(names_in(parent).empty());
  ProgramsOverride programs(fake_ffmpeg("for last; do :; done; printf mixed > \"$last\""), "ffprobe");
  ASSERT_TRUE(mix(video, music, plain(true), shaping, output, run));
  // 2 s at 1000 samples a second and the one at the end, 4 bytes each.
  EXPECT_NE(test_support::read_file(seen).find(" 8004 "), std::string::npos) << test_support::read_file(seen);
  EXPECT_TRUE(names_in(parent).empty());
}

TEST_F(ShapedMixFolder, GoneAfterAFailureAndACancel) {
  {
    ProgramsOverride programs(fake_ffmpeg("exit 1"), "ffprobe");
    const auto result = mix(video, music, plain(true), shaping, output, run);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ProcessFailure::Kind::failed);
    EXPECT_FALSE(test_support::read_file(seen).empty()) << "ffmpeg saw the gain signal";
    EXPECT_TRUE(names_in(parent).empty());
  }
  const auto pid_file = dir.file("ffmpeg-pid");
  ProgramsOverride programs(fake_ffmpeg("echo $$ > '" + pid_file + "'; while :; do sleep 0.1; done"), "ffprobe");
  RunControl control;
  run.control = &control;
  ::testing::internal::CaptureStdout();
  auto mixing = std::async(std::launch::async, [&] {
    return run_ffmpeg_bgm_mix(video, music, plain(true), shaping, output, run);
  });
  ASSERT_GT(test_support::pid_written_to(pid_file), 0);
  EXPECT_EQ(names_in(parent).size(), 1u) << "the folder while ffmpeg runs";
  control.cancel();
  const auto result = mixing.get();
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProcessFailure::Kind::cancelled);
  EXPECT_TRUE(names_in(parent).empty());
}

}  // namespace
