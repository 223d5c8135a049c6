// The music in a really exported file against the preview's gain. Each case
// of media/testdata/music_gain_cases.json is written by
// html/test/music.test.ts from the page's own gain curve (its gainAt times
// its ducking envelope) and holds the export's payload as the page sends
// it; here that payload goes through the bridge's export, ffmpeg and all,
// with a steady tone as the music, and the tone's level in the output,
// window by window, must be the page's gain. A change to either side's
// curve fails one of the two tests: the page's against the file, the
// export's here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bridge/api_bridge.h"
#include "bridge/bridge_test_support.h"
#include "common/number_format.h"
#include "media/process.h"
#include "tests/support.h"

namespace {

using nlohmann::json;
using test_support::ScratchDir;

constexpr int kRate = 48000;

std::string run_checked(const std::vector<std::string>& argv) {
  auto result = run_process(argv, StreamMode::capture, StreamMode::capture);
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return result ? result->standard_output : std::string();
}

// A tiny picture for `seconds`, with a silent stereo sound track or none.
void make_video(const std::string& path, double seconds, bool with_sound) {
  const std::string length = std::to_string(seconds);
  std::vector<std::string> command = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=64x48:rate=5:duration=" + length};
  if (with_sound) command.insert(command.end(), {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"});
  command.insert(command.end(), {"-t", length, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (with_sound) command.insert(command.end(), {"-c:a", "aac"});
  command.push_back(path);
  run_checked(command);
}

// The music: a 1 kHz sine of amplitude 0.4 on both channels, uncompressed.
// Forty cycles fill a 40 ms window exactly, so its level there is the same
// in every window; at the loudest gain of the cases (2) it stays below full
// scale.
void make_tone(const std::string& path, double seconds) {
  const std::string sine = "0.4*sin(2*PI*1000*t)";
  run_checked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "aevalsrc=" + sine + "|" + sine + ":s=48000:d=" + std::to_string(seconds), "-c:a", "pcm_f32le",
               path});
}

// A file's sound decoded to mono float samples at 48 kHz, the same way for
// the music and for the export, so that the mono mix of the channels is the
// same factor in both and drops out of their ratio.
std::vector<float> decoded(const std::string& path) {
  const auto bytes = run_checked({"ffmpeg", "-v", "error", "-i", path, "-vn", "-ac", "1", "-ar",
                                  std::to_string(kRate), "-f", "f32le", "-"});
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

double rms(const std::vector<float>& samples, std::size_t first, std::size_t end) {
  double sum = 0;
  for (std::size_t i = first; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(end - first));
}

// dB of a linear gain, silence held at −60 dB so that it compares too.
double db(double gain) {
  return 20 * std::log10(std::max(gain, 1e-3));
}

// AAC at 192 kb/s keeps a steady tone's level to a few hundredths of a dB
// (the 270 windows of these cases were at most 0.05 dB off); 0.25 dB is 3 %
// in amplitude, well above that and below what a changed curve moves: a
// volume of 0.16 for 0.15 is 0.56 dB, a fade 10 % longer or starting 40 ms
// late is more than 0.4 dB in its windows, a ramp in dB rather than in gain
// about 2 dB half way down. The windows keep 60 ms from the start and 200 ms
// from the end (the sound's first and last AAC frames).
constexpr double kToleranceDb = 0.25;

TEST(ExportedMusicLevel, IsThePreviewsGainInEveryWindow) {
  std::ifstream file(std::string(MIRELKA_MEDIA_TESTDATA) + "/music_gain_cases.json");
  const json fixture = json::parse(file);
  ASSERT_EQ(fixture["sample_rate"], kRate);
  const auto& cases = fixture["cases"];
  ASSERT_GE(cases.size(), 5u);

  ScratchDir dir;
  const std::string music = dir.file("tone.wav");
  make_tone(music, 10.0);
  const auto tone = decoded(music);
  ASSERT_GE(tone.size(), 9u * kRate);
  const double tone_level = rms(tone, kRate / 2, 9 * kRate);
  // A sine's RMS is its amplitude over √2; ffmpeg's mono mix takes each
  // channel times 1/√2, so that two equal channels give it √2 times.
  ASSERT_NEAR(tone_level, 0.4, 0.01) << "the tone as made";

  for (const auto& c : cases) {
    const std::string what = c["what"];
    SCOPED_TRACE(what);
    const double duration = c["duration"];
    ASSERT_LT(duration, 10.0) << "the music outlasts the video";
    const std::string video = dir.file("video.mp4");
    const std::string output = dir.file("mixed.mp4");
    std::filesystem::remove(output);
    make_video(video, duration, c["video_sound"]);

    json payload = c["payload"];
    payload["video_path"] = video;
    payload["bgm_path"] = music;
    payload["output_path"] = output;
    ApiBridge bridge{std::nullopt};
    const auto [reply, log] = bridge_test::logged([&] { return bridge.export_video_with_bgm(payload); });
    ASSERT_EQ(reply["success"], true) << bridge_test::dumped(reply) << log;

    const auto mixed = decoded(output);
    for (const auto& window : c["windows"]) {
      const double from = window[0], to = window[1], gain = window[2];
      const auto first = static_cast<std::size_t>(std::lround(from * kRate));
      const auto end = static_cast<std::size_t>(std::lround(to * kRate));
      ASSERT_LE(end, mixed.size()) << "the exported sound reaches " << to << " s";
      const double measured = rms(mixed, first, end) / tone_level;
      EXPECT_NEAR(db(measured), db(gain), kToleranceDb)
          << "from " << format_shortest(from) << " to " << format_shortest(to) << " s: the export's gain " << measured
          << ", the page's " << gain;
    }
  }
}

}  // namespace
