// The decode begun at start-up: the first open_video of the same, unchanged
// file takes it over (and its probe); anything else stops it and removes its
// files, and a new decode starts as usual.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "bridge/api_bridge.h"
#include "bridge/bridge_test_support.h"
#include "media/process.h"
#include "tests/support.h"

namespace {

using bridge_test::PostedMessages;
using bridge_test::StreamValues;
using test_support::ProgramsOverride;
using test_support::ScratchDir;
using Reply = ApiBridge::Reply;

using EarlyDecode = StreamValues;

// Counts the runs of each program in a file beside them, then runs the real one.
struct CountedPrograms {
  explicit CountedPrograms(const ScratchDir& dir)
      : runs(dir.file("runs")),
        ffmpeg(dir.file("ffmpeg")),
        ffprobe(dir.file("ffprobe")) {
    // The script is run by its full path while exec looks ffmpeg up by name, so it does not call
    // itself. The line is written before exec, which replaces the shell and never returns on
    // success.
    test_support::write_script(ffmpeg, "echo ffmpeg >> '" + runs + "'; exec ffmpeg \"$@\"");
    test_support::write_script(ffprobe, "echo ffprobe >> '" + runs + "'; exec ffprobe \"$@\"");
  }
  std::string runs, ffmpeg, ffprobe;
};

// Waits until the early decode has made its signal (or a few seconds pass).
void wait_for_signal(const ApiBridge& bridge, std::uint64_t generation) {
  // At most 500 waits of 10 ms, five seconds in all. Running out of time is not reported here, so
  // callers assert that the signal exists.
  for (int i = 0; i < 500 && !bridge.decoded_signal(generation); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(EarlyDecode, TheFirstOpenOfTheSameFileTakesTheDecodeAndItsProbeOver) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::make_clip(clip, {.seconds = 6.0});
  const CountedPrograms programs(dir);
  const ProgramsOverride override_programs(programs.ffmpeg, programs.ffprobe);
  // Declared after the scripts and the override, so it is destroyed first and its decode has
  // stopped before they go.
  ApiBridge bridge(clip);
  bridge.start_decode_early();
  wait_for_signal(bridge, 1);
  ASSERT_TRUE(bridge.decoded_signal(1).has_value()) << "the decode began before any open";

  PostedMessages posted;
  const Reply reply = bridge.open_video(posted.sink());
  EXPECT_EQ(reply["success"], true);
  // Still generation 1: an open that started anew would have begun generation 2.
  EXPECT_EQ(reply["waveform_generation"], 1);
  EXPECT_EQ(reply["has_audio"], true);
  EXPECT_NEAR(reply["duration"].get<double>(), 6.0, 0.1);
  const Reply done = posted.wait_for("waveform_done", 1);
  EXPECT_EQ(done["complete"], true);
  // One probe and one decode in all, both begun before the open.
  EXPECT_EQ(test_support::read_file(programs.runs), "ffprobe\nffmpeg\n");
  // A second bridge gives the reference peaks the ordinary way. It runs the counted programs
  // again, so this has to follow the check of the runs file.
  EXPECT_EQ(done["peaks"], ApiBridge(clip).get_video_info()["peaks"]);
  for (const Reply& message : posted.all()) EXPECT_EQ(message["generation"], 1) << message.dump();
}

// Each way of losing the early decode must end alike: generation 1 and its files are gone, and
// messages come from the new decode alone.
TEST_F(EarlyDecode, IsNotTakenForAFileChangedSinceOrAnotherOneAndStopsForAnyOtherOpening) {
  enum class Then { file_changed, other_video, get_video_info };
  for (const Then then : {Then::file_changed, Then::other_video, Then::get_video_info}) {
    SCOPED_TRACE(static_cast<int>(then));
    ScratchDir dir;
    const auto clip = dir.file("clip.mp4");
    const auto other = dir.file("other.mp4");
    test_support::make_clip(clip, {.seconds = 4.0});
    test_support::make_clip(other, {.seconds = 2.0});
    PostedMessages posted;
    ApiBridge bridge(clip);
    bridge.start_decode_early();
    wait_for_signal(bridge, 1);
    ASSERT_TRUE(bridge.decoded_signal(1).has_value());
    // Read while generation 1 still exists; after the next opening decoded_signal(1) is empty and
    // the folder could not be learned from it.
    const auto folder = std::filesystem::path(bridge.decoded_signal(1)->raw.path).parent_path();

    Reply reply;
    if (then == Then::file_changed) {
      // Another program writes the video anew (same name, new contents).
      test_support::make_clip(dir.file("new.mp4"), {.seconds = 3.0});
      // The new clip is finished under another name and then renamed over the old one, so the path
      // stays the same and comparing names alone would not notice the change.
      std::filesystem::rename(dir.file("new.mp4"), clip);
      reply = bridge.open_video(posted.sink());
    } else if (then == Then::other_video) {
      bridge.set_current_video_path(other);
      reply = bridge.open_video(posted.sink());
    } else {
      // This opening uses up generation 2 and stops the early decode, so the open_video after it
      // cannot take that over although the file is unchanged.
      EXPECT_EQ(bridge.get_video_info()["success"], true);
      reply = bridge.open_video(posted.sink());
    }
    EXPECT_EQ(reply["success"], true);
    const std::uint64_t generation = reply["waveform_generation"];
    // Not compared with 2, because the get_video_info case has begun two generations since the
    // early one.
    EXPECT_GT(generation, 1u) << "a decode of its own";
    EXPECT_EQ(bridge.decoded_signal(1), std::nullopt);
    for (const auto& name : test_support::names_in(folder.string())) EXPECT_FALSE(name.starts_with("signal-1-")) << name;
    const Reply done = posted.wait_for("waveform_done", generation);
    EXPECT_EQ(done["complete"], true);
    for (const Reply& message : posted.all()) EXPECT_EQ(message["generation"], generation) << message.dump();
    // The clips differ in length so that the sample count tells which file was decoded: 4 s for
    // the first, 3 s for its replacement, 2 s for the other.
    const double expected = then == Then::other_video ? 2.0 : then == Then::file_changed ? 3.0 : 4.0;
    // The sound has 4000 samples a second, so 8000 samples are 2 s, and the tolerance of 0.1 s is
    // 400 samples.
    EXPECT_NEAR(done["samples"].get<double>() / 4000.0, expected, 0.1);
  }
}

TEST_F(EarlyDecode, AVideoWithoutSoundOrNoVideoBeginsNothing) {
  ScratchDir dir;
  const auto silent = dir.file("silent.mp4");
  test_support::make_clip(silent, {.seconds = 1.0, .with_audio = false});
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(silent), std::optional<std::string>(), std::optional<std::string>(dir.file("none.mp4"))}) {
    ApiBridge bridge(path);
    // No wait follows, so the open may arrive while the early start is still probing; the results
    // must be the same either way.
    bridge.start_decode_early();
    PostedMessages posted;
    const Reply reply = bridge.open_video(posted.sink());
    // By the time the open has answered, no program may still be running, neither a probe nor a
    // decode.
    EXPECT_EQ(RunRegistry::global().size(), 0u);
    if (path == silent) {
      // A number of 1 shows that the early start used up no generation for a silent video.
      EXPECT_EQ(reply["waveform_generation"], 1) << "the open's own, nothing begun before";
      EXPECT_EQ(posted.wait_for("waveform_done", 1)["samples"], 0);
    } else {
      EXPECT_EQ(reply["success"], false);
    }
  }
}

}  // namespace
