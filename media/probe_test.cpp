#include "media/probe.h"

#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

using test_support::count_lines_starting_with;
using test_support::ProgramsOverride;
using test_support::ScratchDir;

struct Probed {
  double duration;
  bool has_audio;
  std::string log;
};

Probed probe_both(const std::string& path) {
  ::testing::internal::CaptureStdout();
  Probed probed{get_media_duration(path), has_audio_stream(path), {}};
  probed.log = ::testing::internal::GetCapturedStdout();
  return probed;
}

TEST(MediaProbe, RealClips) {
  ScratchDir dir;
  const auto with_sound = dir.file("with sound.mp4");
  const auto silent = dir.file("silent.mp4");
  test_support::make_clip(with_sound, {.seconds = 2.0});
  test_support::make_clip(silent, {.seconds = 62.5, .with_audio = false});

  auto probed = probe_both(with_sound);
  EXPECT_NEAR(probed.duration, 2.0, 0.1);
  EXPECT_TRUE(probed.has_audio);
  EXPECT_EQ(probed.log, "");

  probed = probe_both(silent);
  EXPECT_DOUBLE_EQ(probed.duration, 62.5);
  EXPECT_FALSE(probed.has_audio);
  EXPECT_EQ(probed.log, "");
}

TEST(MediaProbe, TextFileGivesNeutralAnswersWithOneLineEach) {
  ScratchDir dir;
  const auto text = dir.file("notes.txt");
  test_support::write_file(text, "not a media file\n");
  const auto probed = probe_both(text);
  EXPECT_EQ(probed.duration, 0.0);
  EXPECT_FALSE(probed.has_audio);
  EXPECT_EQ(count_lines_starting_with(probed.log, "[ERROR] get_media_duration: "), 1) << probed.log;
  EXPECT_EQ(count_lines_starting_with(probed.log, "[ERROR] has_audio_stream: "), 1) << probed.log;
}

TEST(MediaProbe, EmptyOrMissingPathRunsNothing) {
  ScratchDir dir;
  const auto marker = dir.file("ran");
  const auto fake = dir.file("ffprobe");
  test_support::write_script(fake, "touch '" + marker + "'\necho 5.0");
  ProgramsOverride programs("ffmpeg", fake);
  for (const std::string& path : {std::string(), dir.file("missing.mp4")}) {
    const auto probed = probe_both(path);
    EXPECT_EQ(probed.duration, 0.0);
    EXPECT_FALSE(probed.has_audio);
    EXPECT_EQ(probed.log, "");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(MediaProbe, MissingFfprobeLogsBothFailures) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::write_file(clip, "x");
  ProgramsOverride programs("ffmpeg", dir.file("no-ffprobe-here"));
  const auto probed = probe_both(clip);
  EXPECT_EQ(probed.duration, 0.0);
  EXPECT_FALSE(probed.has_audio);
  EXPECT_EQ(count_lines_starting_with(probed.log, "[ERROR] get_media_duration: "), 1) << probed.log;
  EXPECT_EQ(count_lines_starting_with(probed.log, "[ERROR] has_audio_stream: "), 1) << probed.log;
}

struct OutputCase {
  const char* name;
  std::string printed;  // what the fake ffprobe writes
  double duration;
  bool has_audio;
  int error_lines;
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class ProbeOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ProbeOutputTest, ReadsTrimmedOutput) {
  const auto& c = GetParam();
  ScratchDir dir;
  const auto fake = dir.file("ffprobe");
  const auto printed = dir.file("printed");
  test_support::write_file(printed, c.printed);
  test_support::write_script(fake, "cat '" + printed + "'");
  const auto media = dir.file("media.mp4");
  test_support::write_file(media, "x");
  ProgramsOverride programs("ffmpeg", fake);
  const auto probed = probe_both(media);
  EXPECT_DOUBLE_EQ(probed.duration, c.duration);
  EXPECT_EQ(probed.has_audio, c.has_audio);
  EXPECT_EQ(count_lines_starting_with(probed.log, "[ERROR] "), c.error_lines) << probed.log;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeOutputTest,
                         ::testing::Values(OutputCase{"Number", "62.500000\n", 62.5, true, 0},
                                           OutputCase{"Padded", "  \t12.25 \r\n", 12.25, true, 0},
                                           OutputCase{"Empty", "", 0.0, false, 0},
                                           OutputCase{"Blank", " \n\n", 0.0, false, 0},
                                           OutputCase{"NotAvailable", "N/A\n", 0.0, true, 1},
                                           OutputCase{"Words", "1.5 seconds\n", 0.0, true, 1}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
