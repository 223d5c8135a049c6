/*
 * Checks the envelope from cue layout to file: its points against the shared table, its gains and
 * samples against values worked out by hand, and the written signal byte for byte. The sampling
 * tests build their points with ducking_envelope, so a fault there shows in them too.
 */
#include "media/ducking_envelope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support.h"

namespace {

using nlohmann::json;
using test_support::ScratchDir;

// A missing or malformed table makes json::parse throw, which fails the test instead of leaving it
// with no cases.
json read_cases() {
  std::ifstream file(std::string(MIRELKA_MEDIA_TESTDATA) + "/ducking_envelope_cases.json");
  return json::parse(file);
}

// The same table the page's envelope is checked against.
TEST(DuckingEnvelope, FollowsTheSharedTableOfCueLayouts) {
  const auto cases = read_cases()["cases"];
  // Without a lower bound, a table that lost its rows would pass with the loop never run.
  ASSERT_GE(cases.size(), 20u);
  for (const auto& c : cases) {
    const std::string what = c["what"];
    std::vector<CueSpan> cues;
    for (const auto& pair : c["cues"]) cues.push_back({pair[0].get<double>(), pair[1].get<double>()});
    const auto points = ducking_envelope(cues, c["depth_db"], c["ramp"], c["duration"]);
    // Has to stop the test on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(points.size(), c["points"].size()) << what;
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(points[i].time, c["points"][i][0].get<double>(), 1e-9) << what << ", point " << i;
      EXPECT_NEAR(points[i].gain, c["points"][i][1].get<double>(), 1e-9) << what << ", point " << i;
    }
  }
}

TEST(DuckingEnvelope, GainBetweenPointsAndAfterAStep) {
  // The points are (0, 1), (1.75, 1), (2, 0.1), (3, 0.1), (3.25, 1) and (6, 1). 1.875 and 3.125
  // lie halfway along a ramp, giving 0.55; -1 and 7 lie outside and take the end values.
  const auto points = ducking_envelope({{2, 3}}, -20, 0.25, 6);
  const std::vector<std::pair<double, double>> rows = {
      {-1, 1}, {0, 1}, {1.75, 1}, {1.875, 0.55}, {2, 0.1}, {2.5, 0.1}, {3.125, 0.55}, {6, 1}, {7, 1}};
  for (const auto& [time, gain] : rows) EXPECT_NEAR(envelope_gain_at(points, time), gain, 1e-9) << time;
  // With no ramp the gain jumps at 1 and at 2, and the value after each jump is expected.
  const auto step = ducking_envelope({{1, 2}}, -20, 0, 6);
  EXPECT_NEAR(envelope_gain_at(step, 1), 0.1, 1e-9);
  EXPECT_NEAR(envelope_gain_at(step, 2), 1, 1e-9);
  EXPECT_EQ(envelope_gain_at({}, 3), 1.0);
}

TEST(SampleEnvelope, SamplesTheLinesAtTheRateThroughTheEnd) {
  const auto points = ducking_envelope({{0.5, 1}}, -20, 0.25, 1.5);
  const auto samples = sample_envelope(points, 8, 1.5);
  // 0, 1/8, ... 12/8 = 1.5.
  const std::vector<float> expected = {1, 1, 1, 0.55f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.55f, 1, 1, 1};
  ASSERT_EQ(samples.size(), expected.size());
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(samples[i], expected[i], 1e-6) << i;
  // 1.45 * 8 = 11.6 rounds up to 12, plus the sample at 0.
  EXPECT_EQ(sample_envelope(points, 8, 1.45).size(), 13u) << "through the first sample at or after the end";
  EXPECT_TRUE(sample_envelope(points, 0, 1.5).empty());
  EXPECT_EQ(sample_envelope({}, 4, 1).size(), 5u);
}

TEST(SampleEnvelope, TakesFiveThousandCuesInOnePass) {
  std::vector<CueSpan> cues;
  // Cues lie 1 s apart, more than two ramps of 0.3, so none are joined. Each keeps its four
  // points, and the ends at 0 and 10000 add two.
  for (int i = 0; i < 5000; ++i) cues.push_back({i * 2 + 0.5, i * 2 + 1.5});
  const auto points = ducking_envelope(cues, -12, 0.3, 10000);
  ASSERT_EQ(points.size(), 5000u * 4 + 2);
  const auto samples = sample_envelope(points, 1000, 10000);
  ASSERT_EQ(samples.size(), 10'000'001u);
  const float low = static_cast<float>(std::pow(10.0, -12.0 / 20));
  for (int i = 0; i < 5000; i += 499) {
    // Index i * 2000 + 1000 is second 2i + 1, the middle of cue i. The next check, at 2i + 1.995,
    // lies between the end of one ramp at 2i + 1.8 and the start of the next at 2i + 2.2.
    EXPECT_NEAR(samples[static_cast<std::size_t>(i * 2000 + 1000)], low, 1e-6) << "inside cue " << i;
    EXPECT_NEAR(samples[static_cast<std::size_t>(i * 2000 + 1995)], 1.0, 1e-6) << "between cues " << i;
  }
}

TEST(WriteGainSignal, WritesRawLittleEndianFloatsToANewPrivateFile) {
  ScratchDir dir;
  const auto path = dir.file("gain.f32");
  ASSERT_TRUE(write_gain_signal(path, {1.0f, 0.5f, 0.25f}));
  const auto bytes = test_support::read_file(path);
  ASSERT_EQ(bytes.size(), 12u);
  float values[3];
  std::memcpy(values, bytes.data(), sizeof values);
  EXPECT_EQ(values[0], 1.0f);
  EXPECT_EQ(values[1], 0.5f);
  EXPECT_EQ(values[2], 0.25f);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The name is now taken, so this must fail and leave the 12 bytes alone.
  const auto again = write_gain_signal(path, {1.0f});
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("BGM を下げるための一時ファイルを書けません"), std::string::npos) << again.error();
  EXPECT_EQ(test_support::read_file(path).size(), 12u) << "a file there is left as it was";
  // Opening a file does not create its folder, so this path fails too.
  EXPECT_FALSE(write_gain_signal(dir.file("no such folder/gain.f32"), {1.0f}));
}

}  // namespace
