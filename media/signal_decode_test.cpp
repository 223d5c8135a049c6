/*
 * Runs decode_signal from end to end, mostly with a shell script in ffmpeg's place, so that the
 * test chooses the exact bytes, the pauses between them and how the process ends. target_in
 * creates the empty files, the decode fills them, and the tests compare the result, and where it
 * matters the events and the files, with what the script wrote. Expected levels come from
 * LevelBuilder itself, so these tests cover the way bytes travel, not the reduction.
 */
#include "media/signal_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/process.h"
#include "media/signal_levels.h"
#include "tests/http/patterned_bytes.h"
#include "tests/support.h"

namespace {

using test_support::ProgramsOverride;
using test_support::ScratchDir;

// The level files that the builder gives for these samples, as bytes.
std::vector<std::string> expected_levels(const std::string& raw) {
  std::vector<std::int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  std::vector<std::string> files;
  for (const std::size_t block : kSignalLevelBlocks) {
    LevelBuilder builder(block);
    std::vector<SamplePair> pairs;
    // One call with all the samples, where the decode feeds many pieces: equal files mean that the
    // cuts between pieces leave no trace.
    builder.add(samples, pairs);
    if (const auto partial = builder.partial()) pairs.push_back(*partial);
    files.emplace_back(reinterpret_cast<const char*>(pairs.data()), pairs.size() * sizeof(SamplePair));
  }
  return files;
}

struct Decoded {
  SignalDecodeResult result;
  std::vector<std::uint64_t> reported;  // every `decoded` event
  std::vector<std::string> level_failures;
};

// The callbacks may hold references to locals, because decode_signal's writer, which calls them,
// is gone when it returns. Nothing cancels this control, so a result from here should never be
// stopped.
Decoded decode(const std::string& video, const SignalDecodeTarget& target, double audio_seconds = 0) {
  Decoded decoded;
  RunControl control;
  SignalDecodeEvents events;
  events.decoded = [&](std::uint64_t samples) { decoded.reported.push_back(samples); };
  events.levels_failed = [&](const std::string& description) { decoded.level_failures.push_back(description); };
  decoded.result = decode_signal(video, target, audio_seconds, control, events);
  return decoded;
}

// The files must exist before the decode, which opens them without O_CREAT.
SignalDecodeTarget target_in(const ScratchDir& dir) {
  SignalDecodeTarget target{dir.file("signal.raw"), {}};
  test_support::write_file(target.raw_path, "");
  // Has to match the size of kSignalLevelBlocks: with another count the writer reports
  // levels_failed and writes no levels.
  for (int k = 0; k < 3; ++k) {
    target.level_paths.push_back(dir.file("signal.level" + std::to_string(k)));
    test_support::write_file(target.level_paths.back(), "");
  }
  return target;
}

// A decoder that writes an odd number of bytes in uneven pieces: only whole
// samples reach the files, and the levels end with their partial blocks.
TEST(DecodeSignal, WholeSamplesOnlyAndLevelsFromTheSameBytes) {
  ScratchDir dir;
  // 70,001 bytes are 35,000 samples and one byte over, which must not reach the raw file. 35,000
  // is no multiple of 16, 256 or 4096 (2187 blocks of 16 leave 8 samples), so every level also
  // ends in a partial block.
  const std::string bytes = patterned_bytes(70'001, 5);
  test_support::write_file(dir.file("bytes"), bytes);
  const auto fake = dir.file("ffmpeg");
  // Pieces of 1, 4095 and the rest, so that samples and blocks straddle them.
  test_support::write_script(fake, "f='" + dir.file("bytes") +
                                       "'; head -c 1 \"$f\"; sleep 0.05; tail -c +2 \"$f\" | head -c 4095; "
                                       "sleep 0.05; tail -c +4097 \"$f\"");
  ProgramsOverride programs(fake, "ffprobe");
  const SignalDecodeTarget target = target_in(dir);
  // video.mp4 is never created; the script ignores its arguments.
  const Decoded decoded = decode(dir.file("video.mp4"), target);
  EXPECT_TRUE(decoded.result.complete);
  EXPECT_FALSE(decoded.result.stopped);
  EXPECT_EQ(decoded.result.samples, 35'000u);
  const std::string raw = test_support::read_file(target.raw_path);
  EXPECT_TRUE(raw == bytes.substr(0, 70'000));
  const auto levels = expected_levels(raw);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_TRUE(test_support::read_file(target.level_paths[k]) == levels[k]) << "level " << k;
  }
  ASSERT_FALSE(decoded.reported.empty());
  // How many events come depends on how the pipe cuts the bytes, so only their order and the final
  // total are checked.
  EXPECT_TRUE(std::is_sorted(decoded.reported.begin(), decoded.reported.end()));
  EXPECT_EQ(decoded.reported.back(), 35'000u);
  EXPECT_TRUE(decoded.level_failures.empty());
}

TEST(DecodeSignal, LevelsThatCannotBeWrittenLeaveTheSamples) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::make_clip(clip, {.seconds = 1.0});
  SignalDecodeTarget target = target_in(dir);
  // The folder does not exist, so opening level 1 fails after level 0 was opened. The writer then
  // drops all levels at once, which is why a single failure is reported.
  target.level_paths[1] = dir.file("no folder/signal.level1");
  const Decoded decoded = decode(clip, target);
  EXPECT_TRUE(decoded.result.complete);
  EXPECT_EQ(decoded.level_failures.size(), 1u);
  EXPECT_NEAR(static_cast<double>(decoded.result.samples), 4000.0, 200.0);
  EXPECT_EQ(std::filesystem::file_size(target.raw_path), decoded.result.samples * 2);
}

TEST(DecodeSignal, FailuresAndAShortDecodeAreNotComplete) {
  ScratchDir dir;
  const std::string bytes = patterned_bytes(8'000, 6);  // one second of sound
  test_support::write_file(dir.file("bytes"), bytes);
  struct Case {
    std::string name;
    std::string script;
    double audio_seconds;
    bool complete;
    std::string reason;  // what the reason starts with
  };
  // All the samples go out before the process ends, whichever way it ends, so each case expects
  // the same 4000.
  const std::string write = "cat '" + dir.file("bytes") + "'; ";
  // 4000 samples are 1.0 second. Against 5.0 seconds the permitted shortfall is max(1.0, 0.02 *
  // 5.0) = 1.0, and 1.0 is below 4.0: cut short. Against 1.5 the limit is 0.5, so the decode
  // counts as complete. A duration of 0 skips the comparison.
  const std::vector<Case> cases = {
      {"exit status", write + "echo 'frame=1\r' >&2; echo 'Decoder not found' >&2; exit 1", 0, false,
       "ffmpeg が終了コード 1 で終了しました: Decoder not found"},
      {"killed", write + "kill -9 $$", 0, false, "ffmpeg がシグナル 9 で終了しました"},
      {"far shorter than the stream", write + "exit 0", 5.0, false, "ファイルが途中で終わっています: 1.0 秒 / 5.0 秒"},
      {"as long as the stream", write + "exit 0", 1.5, true, ""},
      {"duration unknown", write + "exit 0", 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fake = dir.file("ffmpeg");
    test_support::write_script(fake, c.script);
    ProgramsOverride programs(fake, "ffprobe");
    const Decoded decoded = decode(dir.file("video.mp4"), target_in(dir), c.audio_seconds);
    EXPECT_EQ(decoded.result.complete, c.complete);
    EXPECT_FALSE(decoded.result.stopped);
    EXPECT_EQ(decoded.result.samples, 4000u);  // what came before the end stays
    EXPECT_EQ(decoded.result.reason, c.reason);
    // None of these runs is stopped, so a failure text must be there exactly when the decode is
    // not complete.
    EXPECT_EQ(decoded.result.failure.empty(), c.complete) << decoded.result.failure;
  }
}

TEST(DecodeSignal, ACancelStopsIt) {
  ScratchDir dir;
  const auto fake = dir.file("ffmpeg");
  // 1000 bytes give 500 samples, then the process stays silent with its pipe open, so only the
  // cancel can end it soon. exec turns the shell into the sleep, leaving no separate child behind.
  test_support::write_script(fake, "head -c 1000 /dev/zero; exec sleep 600");
  ProgramsOverride programs(fake, "ffprobe");
  RunControl control;
  SignalDecodeEvents events;
  // Cancels from inside the decode's own event. The writer adds to its total before it reports, so
  // the result still counts the samples of this piece.
  events.decoded = [&](std::uint64_t) { control.cancel(); };
  const auto result = decode_signal(dir.file("video.mp4"), target_in(dir), 0, control, events);
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(result.samples, 500u);
}

}  // namespace
