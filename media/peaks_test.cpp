/*
 * Tests the waveform in three layers: the reduction of samples in memory, the reading of raw
 * files, and the whole path from a video clip. The lower layers use hand-computed values or
 * compare with compute_peaks on the same samples. The top layer works on generated clips and puts
 * substitutes in the decoder's place to provoke failures, then checks the returned values, the log
 * captured from standard output and the files left behind.
 */
#include "media/peaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/support.h"

namespace {

using test_support::count_lines_starting_with;
using test_support::ProgramsOverride;
using test_support::ScratchDir;

// Copies the samples in memory order, which is the file's format because peaks.cpp only compiles
// for little-endian machines.
std::string as_bytes(const std::vector<std::int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

TEST(PeakReducer, TenSecondsAtTwelveHundredPoints) {
  // 40000 samples: 33 per slice, and the last 400 belong to no slice, so
  // the very loud tail must not be the maximum.
  std::vector<std::int16_t> samples(40000, 1000);
  std::fill(samples.end() - 400, samples.end(), std::int16_t{30000});
  // Index 172, in the slice that covers 165 to 197. Being negative, it also shows that the
  // magnitude counts and not the signed value.
  samples[33 * 5 + 7] = -2000;  // inside slice 5
  PeakReducer reducer(samples.size(), 1200);
  reducer.add(samples);
  EXPECT_EQ(reducer.samples_per_point(), 33u);
  const auto values = reducer.finish();
  ASSERT_EQ(values.size(), 1200u);
  EXPECT_DOUBLE_EQ(values[5], 1.0);
  EXPECT_DOUBLE_EQ(values[0], 0.616);  // (1000 / 2000) ^ 0.7
  // The last slice covers samples 39567 to 39599 and ends right before the loud tail.
  EXPECT_DOUBLE_EQ(values[1199], 0.616);
}

// The slice length cannot drop below one sample, so the result has 100 values and is not padded to
// 1200.
TEST(PeakReducer, FewerSamplesThanPointsGiveOneValueEach) {
  std::vector<std::int16_t> samples(100);
  for (int i = 0; i < 100; ++i) samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * 10);
  const auto values = compute_peaks(samples, 1200);
  ASSERT_EQ(values.size(), 100u);
  EXPECT_DOUBLE_EQ(values[0], 0.0);
  EXPECT_DOUBLE_EQ(values[99], 1.0);
}

TEST(PeakReducer, MostNegativeSamplePeaksAtFullScale) {
  PeakReducer reducer(4, 2);
  const std::vector<std::int16_t> samples = {-32768, 5, 32767, -1};
  reducer.add(samples);
  // The magnitude 32768 does not fit a signed 16-bit number, so negating without widening would
  // lose this peak.
  EXPECT_EQ(reducer.slice_peaks(), (std::vector<std::int32_t>{32768, 32767}));
  const auto values = reducer.finish();
  EXPECT_DOUBLE_EQ(values[0], 1.0);
}

TEST(PeakReducer, ValueTable) {
  struct Case {
    std::vector<std::int16_t> samples;
    int num_points;
    std::vector<double> expected;
  };
  // The expected values are (peak / loudest) ^ 0.7. In the last case the slice peaks are 2, 4 and
  // 6, so the ratios 1/3 and 2/3 become 0.463 and 0.753. No samples or no points give an empty
  // result, while silence gives one zero per slice.
  const std::vector<Case> cases = {
      {{100, -400}, 2, {0.379, 1.0}},
      {{0, 0, 0, 0, 0, 0}, 3, {0.0, 0.0, 0.0}},
      {{}, 1200, {}},
      {{7}, 0, {}},
      {{-50, 50, 0, 25}, 2, {1.0, 0.616}},
      {{1, 2, 3, 4, 5, 6, 7}, 3, {0.463, 0.753, 1.0}},  // 2 per slice, the 7 left out
  };
  for (const auto& c : cases) {
    const auto values = compute_peaks(c.samples, c.num_points);
    ASSERT_EQ(values.size(), c.expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], c.expected[i]) << i;
  }
}

TEST(PeakReducer, ChunkedInputGivesTheSameResult) {
  // The fixed seed makes every run use the same samples.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<std::int16_t> samples(123457);
  for (auto& s : samples) s = static_cast<std::int16_t>(sample(random));
  const auto whole = compute_peaks(samples, 1200);
  PeakReducer reducer(samples.size(), 1200);
  std::size_t offset = 0;
  // Chunks of 1, 4, 13, 40, 121 and so on do not line up with the slices of 102 samples, so slices
  // are split between calls and larger chunks span several of them.
  for (std::size_t chunk = 1; offset < samples.size(); chunk = chunk * 3 + 1) {
    const std::size_t count = std::min(chunk, samples.size() - offset);
    reducer.add(std::span(samples).subspan(offset, count));
    offset += count;
  }
  EXPECT_EQ(reducer.finish(), whole);
}

TEST(ReadPeaksFromRawFile, MatchesInMemoryReductionAcrossBufferBoundaries) {
  ScratchDir dir;
  std::mt19937 random(11);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  // At 65536 samples per buffer this takes at least five reads. Slices are 250 samples long, which
  // does not divide the buffer size, so slices straddle the boundaries.
  std::vector<std::int16_t> samples(300001);  // several read buffers
  for (auto& s : samples) s = static_cast<std::int16_t>(sample(random));
  const auto raw = dir.file("samples.raw");

  test_support::write_file(raw, as_bytes(samples));
  auto read = read_peaks_from_raw_file(raw, 1200);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, compute_peaks(samples, 1200));

  // An odd last byte is ignored.
  test_support::write_file(raw, as_bytes({100, -400}) + "\x7f");
  read = read_peaks_from_raw_file(raw, 1200);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (std::vector<double>{0.379, 1.0}));

  // No whole sample: the requested number of zeros.
  for (const std::string& content : {std::string(), std::string("\x01")}) {
    // Neither content holds a complete sample. Unlike compute_peaks, which returns nothing for no
    // samples, the file reader returns the full count of zeros.
    test_support::write_file(raw, content);
    read = read_peaks_from_raw_file(raw, 1200);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, std::vector<double>(1200, 0.0));
  }

  EXPECT_FALSE(read_peaks_from_raw_file(dir.file("missing.raw"), 1200));
  // Linux lets a directory be opened for reading, so here the error comes from a later step than
  // for the missing file.
  EXPECT_FALSE(read_peaks_from_raw_file(dir.path().string(), 1200));  // a directory
}

TEST(ExtractAudioPeaks, ClipWithSound) {
  ScratchDir dir;
  const auto clip = dir.file("tone clip.mp4");
  test_support::make_clip(clip, {.seconds = 3.0});
  ::testing::internal::CaptureStdout();
  const auto peaks = extract_audio_peaks(clip);
  // Failures are logged on standard output and still return zeros, so the empty log is part of the
  // proof of success.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(peaks.size(), 1200u);
  // Exact, since the loudest slice is divided by itself.
  EXPECT_DOUBLE_EQ(*std::max_element(peaks.begin(), peaks.end()), 1.0);
  EXPECT_GE(*std::min_element(peaks.begin(), peaks.end()), 0.0);
  // The tone swells from a fifth of full level: quiet slices stay visible.
  EXPECT_LT(peaks[0], 0.9);
  EXPECT_GT(peaks[0], 0.1);
}

TEST(ExtractAudioPeaks, ClipWithoutSoundRunsNoDecoder) {
  ScratchDir dir;
  const auto clip = dir.file("silent.mp4");
  test_support::make_clip(clip, {.seconds = 2.0, .with_audio = false});
  const auto marker = dir.file("decoder-ran");
  const auto fake_ffmpeg = dir.file("ffmpeg");
  // The substitute only leaves a marker, whose absence at the end proves that no decoder was
  // started.
  test_support::write_script(fake_ffmpeg, "touch '" + marker + "'");
  // Only the decoder is replaced; finding out that the clip has no sound still needs a working
  // ffprobe.
  ProgramsOverride programs(fake_ffmpeg, "ffprobe");
  ::testing::internal::CaptureStdout();
  const auto peaks = extract_audio_peaks(clip);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(peaks, std::vector<double>(1200, 0.0));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ExtractAudioPeaks, FailingDecoderLeavesNoTemporaryFile) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::make_clip(clip, {.seconds = 2.0});
  const auto arguments = dir.file("arguments");
  const auto fake_ffmpeg = dir.file("ffmpeg");
  test_support::write_failing_decoder(fake_ffmpeg, arguments, "decoder broke");
  ProgramsOverride programs(fake_ffmpeg, "ffprobe");
  ::testing::internal::CaptureStdout();
  const auto peaks = extract_audio_peaks(clip);
  const auto log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(peaks, std::vector<double>(1200, 0.0));
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] extract_audio_peaks: "), 1) << log;
  // Together with the line above, this shows that the failure is logged once and not again by a
  // lower layer.
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR]"), 1) << log;
  // The temporary name is random, so the test learns it from what the substitute decoder recorded.
  const auto raw_path = test_support::read_file(arguments);
  EXPECT_TRUE(raw_path.ends_with(".raw")) << raw_path;
  EXPECT_FALSE(std::filesystem::exists(raw_path)) << raw_path;
}

TEST(ExtractAudioPeaks, MissingDecoderGivesZeros) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::make_clip(clip, {.seconds = 1.0});
  // Nothing exists at this path, so the program cannot be started at all, unlike the decoder above
  // that runs and fails.
  ProgramsOverride programs(dir.file("no-ffmpeg"), "ffprobe");
  ::testing::internal::CaptureStdout();
  // A count other than the default shows that the zeros follow the request.
  const auto peaks = extract_audio_peaks(clip, 300);
  const auto log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(peaks, std::vector<double>(300, 0.0));
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] extract_audio_peaks: "), 1) << log;
}

}  // namespace
