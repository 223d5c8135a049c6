// open_video: the reply from one probe, the decode after it, and what stops it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/api_bridge.h"
#include "bridge/bridge_test_support.h"
#include "media/process.h"
#include "stream/stream_access.h"
#include "tests/http/patterned_bytes.h"
#include "tests/support.h"

namespace {

using bridge_test::dumped;
using bridge_test::FakeDialogs;
using bridge_test::keys_of;
using bridge_test::logged;
using bridge_test::PostedMessages;
using bridge_test::StreamValues;
using test_support::count_lines_starting_with;
using test_support::ProgramsOverride;
using test_support::ScratchDir;
using Reply = ApiBridge::Reply;

using OpenVideo = StreamValues;

// Compared as a sequence with keys_of, so the order counts as well as the names: it is the order
// in which open_video sets them, and a member added there has to be added here in the same place.
const std::vector<std::string> open_video_keys = {
    "success",   "video_path", "filename",  "duration",     "stream_url",    "vtt_path",
    "listj_path", "vtt_text",  "vtt_error", "vtt_stamp",    "vtt_data",      "source",
    "has_audio", "frame_rate", "start_time", "waveform_url", "waveform_rate", "waveform_generation",
    "waveform_levels"};

// The beginning of the error of a decode that stopped early. The cause follows in brackets, so the
// tests compare a prefix.
const std::string kNotToTheEnd = "音声を最後まで読み込めませんでした。波形は読み込めた所までです。";

// What "/waveform" would serve of a resource now: the file up to its
// readable bytes; nothing for a generation without a signal or a level that
// is not there.
std::optional<std::string> served(const ApiBridge& bridge, std::uint64_t generation, int level = -1) {
  // Two kinds of nothing are kept apart: no value means the generation has no signal, an empty
  // string means it has one without samples. Level -1 stands for the samples themselves, 0 and up
  // for the reduced levels.
  const auto signal = bridge.decoded_signal(generation);
  if (!signal) return std::nullopt;
  const SignalFile* file = &signal->raw;
  if (level >= 0) {
    if (static_cast<std::size_t>(level) >= signal->levels.size()) return std::nullopt;
    file = &signal->levels[static_cast<std::size_t>(level)];
  }
  if (file->path.empty()) return std::string();
  const std::string bytes = test_support::read_file(file->path);
  // Without a readable count the whole file counts.
  return bytes.substr(0, file->readable_bytes.value_or(bytes.size()));
}

// The decode as a bare command gives it, with the program's arguments.
std::string bare_decode(const std::string& video, const std::string& raw) {
  // The result is not checked: for a broken clip, whatever ffmpeg managed to write is the expected
  // value. One second of sound is 4000 samples of two bytes, so 8000 bytes.
  run_process({"ffmpeg", "-y", "-i", video, "-vn", "-ac", "1", "-ar", "4000", "-f", "s16le", "-acodec", "pcm_s16le",
               raw},
              StreamMode::discard, StreamMode::discard);
  return test_support::read_file(raw);
}

// An ended process stays in /proc until its parent has waited for it, so false here means that it
// was stopped and also reaped.
bool process_exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// The files of one generation in the store's folder.
int files_of_generation(const std::string& folder, std::uint64_t generation) {
  // A folder that is gone counts as holding no files.
  if (folder.empty() || !std::filesystem::exists(folder)) return 0;
  int count = 0;
  for (const auto& name : test_support::names_in(folder)) {
    // The hyphen after the number keeps generation 1 from matching the files of generation 10.
    if (name.starts_with("signal-" + std::to_string(generation) + "-")) ++count;
  }
  return count;
}

// One bridge opens three videos in turn, so its generations run 1, 2, 3. The expected values come
// from get_video_info and get_frame_timing, which must describe the same file in the same way.
TEST_F(OpenVideo, TheReplyAgreesWithGetVideoInfoAndTheFrameTiming) {
  ScratchDir dir;
  struct Case {
    std::string name;
    test_support::ClipSpec clip;
    std::string vtt;  // beside the video, when not empty
  };
  const std::vector<Case> cases = {
      {"動画 with sound.mp4", {.seconds = 2.0}, "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nこんにちは\n"},
      {"silent.mp4", {.seconds = 1.5, .with_audio = false}, ""},
      {"clip.webm", {.seconds = 1.0, .video_codec = "libvpx", .audio_codec = "libopus"}, ""},
  };
  std::uint64_t generation = 0;
  PostedMessages posted;
  ApiBridge bridge;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clip = dir.file(c.name);
    test_support::make_clip(clip, c.clip);
    // Swaps the extension after the last dot, so the subtitles carry the video's name.
    if (!c.vtt.empty()) test_support::write_file(clip.substr(0, clip.rfind('.')) + ".vtt", c.vtt);
    bridge.set_current_video_path(clip);
    const auto [reply, log] = logged([&] { return bridge.open_video(posted.sink()); });
    EXPECT_EQ(log, "");
    ++generation;
    EXPECT_EQ(keys_of(reply), open_video_keys);
    // A bridge of its own, because get_video_info on the first one would stop the decode that is
    // still running there.
    ApiBridge other(clip);
    auto info = other.get_video_info();
    for (const char* key : {"video_path", "filename", "duration", "stream_url", "vtt_path", "listj_path", "vtt_text",
                            "vtt_error", "vtt_stamp", "vtt_data", "source"}) {
      EXPECT_EQ(reply[key], info[key]) << key;
    }
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["has_audio"], c.clip.with_audio);
    const auto timing = bridge.get_frame_timing(clip);
    EXPECT_EQ(reply["frame_rate"], timing["frame_rate"]);
    EXPECT_EQ(reply["start_time"], timing["start_time"]);
    EXPECT_EQ(reply["waveform_url"], make_waveform_url(generation));
    EXPECT_EQ(reply["waveform_rate"], 4000);
    EXPECT_EQ(reply["waveform_generation"], generation);
    // Samples per point at each level, every level 16 times coarser than the one before.
    EXPECT_EQ(reply["waveform_levels"], Reply::parse("[16, 256, 4096]"));

    // The peaks are complete in this message at the earliest; get_video_info has them when it
    // returns.
    const Reply done = posted.wait_for("waveform_done", generation);
    EXPECT_EQ(done["complete"], true);
    EXPECT_EQ(done["error"], nullptr);
    EXPECT_EQ(done["peaks"], info["peaks"]);
    if (!c.clip.with_audio) {
      // Nothing to decode: done at once, with an empty signal.
      EXPECT_EQ(done["samples"], 0);
      // An empty string and not a missing value: the generation is known, though it has no sound.
      EXPECT_EQ(served(bridge, generation), "");
      EXPECT_EQ(bridge.decoded_signal(generation)->ended, true);
    }
  }
}

// Three paths that cannot be opened: none at all, a file that is missing, and a folder with a
// video's name.
TEST_F(OpenVideo, FailsAsGetVideoInfoDoes) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("folder.mp4"));
  PostedMessages posted;
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(), std::optional<std::string>(dir.file("missing.mp4")),
        std::optional<std::string>(dir.file("folder.mp4"))}) {
    SCOPED_TRACE(path.value_or("(none)"));
    ApiBridge bridge(path);
    const std::string reply = dumped(bridge.open_video(posted.sink()));
    // The whole replies are compared as text, so wording and member order must agree too.
    EXPECT_EQ(reply, dumped(bridge.get_video_info()));
    EXPECT_EQ(reply.rfind(R"({"success":false,"error":")", 0), 0u) << reply;
  }
  // A refused opening starts no decode, so not even a "waveform_done" may come.
  EXPECT_TRUE(posted.all().empty());
}

// The reply needs one ffprobe run and no decoder: it comes while the decoder
// is held back, and the decode goes on afterwards.
TEST_F(OpenVideo, OneProbeAndTheReplyComesBeforeAnyDecoding) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::make_clip(clip, {.seconds = 2.0});
  const auto runs = dir.file("ffprobe runs");
  const auto release = dir.file("release");
  const auto fake_ffprobe = dir.file("ffprobe");
  const auto held_ffmpeg = dir.file("ffmpeg");
  // Adds a line for each run and then becomes the real ffprobe, so the replies stay true and the
  // number of lines is the number of probes.
  test_support::write_script(fake_ffprobe, "echo run >> '" + runs + "'; exec ffprobe \"$@\"");
  // Holds the decoder until the release file appears. This makes the order certain: whatever is
  // checked before that file is written happened without any decoded sound.
  test_support::write_script(held_ffmpeg, "while [ ! -e '" + release + "' ]; do sleep 0.01; done; exec ffmpeg \"$@\"");
  ProgramsOverride programs(held_ffmpeg, fake_ffprobe);
  PostedMessages posted;
  ApiBridge bridge(clip);
  const auto reply = bridge.open_video(posted.sink());
  EXPECT_EQ(reply["success"], true);
  EXPECT_NEAR(reply["duration"].get<double>(), 2.0, 0.1);
  EXPECT_EQ(test_support::read_file(runs), "run\n");
  // A new bridge's first opening is generation 1.
  const auto signal = bridge.decoded_signal(1);
  ASSERT_TRUE(signal.has_value());
  EXPECT_FALSE(signal->ended);
  // Zero and not a missing value: the signal is already there to be served, as a growing file with
  // nothing readable yet.
  EXPECT_EQ(signal->raw.readable_bytes, 0u);
  EXPECT_TRUE(posted.all().empty());

  // From here the decoder may run.
  test_support::write_file(release, "");
  const Reply done = posted.wait_for("waveform_done", 1);
  EXPECT_EQ(done["complete"], true);
  // 2 s at 4000 samples a second make 8000; the 400 allow a tenth of a second either way, as for
  // the duration above.
  EXPECT_NEAR(done["samples"].get<double>(), 8000.0, 400.0);
  // Still one line: the decode did not probe the file again.
  EXPECT_EQ(test_support::read_file(runs), "run\n");
}

TEST_F(OpenVideo, TheDecodePostsProgressThenDoneWithTheSamePeaksAsGetVideoInfo) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  // 20 s make about 80,000 samples, enough sound for progress to be reported before the end.
  test_support::make_clip(clip, {.seconds = 20.0});
  PostedMessages posted;
  ApiBridge bridge(clip);
  const auto [reply, log] = logged([&] {
    auto answer = bridge.open_video(posted.sink());
    // Waits inside the logged call, so that what the background thread logs is caught as well.
    posted.wait_for("waveform_done", 1);
    return answer;
  });
  EXPECT_EQ(log, "");
  const std::vector<Reply> messages = posted.all();
  ASSERT_GE(messages.size(), 2u);
  const Reply& done = messages.back();
  EXPECT_EQ(done["type"], "waveform_done");
  std::uint64_t last = 0;
  // Runs over everything but the last message, which is the done message. The counts must rise
  // strictly, so a progress message that brings nothing new fails.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    const Reply& progress = messages[i];
    EXPECT_EQ(keys_of(progress), (std::vector<std::string>{"type", "generation", "samples"}));
    EXPECT_EQ(progress["type"], "waveform_progress");
    EXPECT_EQ(progress["generation"], 1);
    EXPECT_GT(progress["samples"].get<std::uint64_t>(), last);
    last = progress["samples"];
  }
  EXPECT_EQ(keys_of(done),
            (std::vector<std::string>{"type", "generation", "samples", "complete", "peaks", "error"}));
  // The last progress may already have reached the end, so equal is allowed and fewer is not.
  EXPECT_LE(last, done["samples"].get<std::uint64_t>());
  EXPECT_EQ(done["complete"], true);
  EXPECT_EQ(done["error"], nullptr);
  const std::string expected = bare_decode(clip, dir.file("bare.raw"));
  // Two bytes a sample, so half the byte count.
  EXPECT_EQ(done["samples"], expected.size() / 2);
  // Compared inside EXPECT_TRUE, so a mismatch does not print the binary data.
  EXPECT_TRUE(served(bridge, 1) == expected) << "not the bare decode's bytes";
  EXPECT_EQ(done["peaks"], ApiBridge(clip).get_video_info()["peaks"]);
  EXPECT_EQ(done["peaks"].size(), 1200u);
}

// A decoder that writes `bytes` once (the first run) and then waits to be
// stopped, recording its process id; later runs are the real ffmpeg.
void write_waiting_decoder(const ScratchDir& dir, const std::string& bytes) {
  test_support::write_file(dir.file("bytes"), bytes);
  // The process id is written before the bytes, so a test that has seen progress can rely on the
  // pid file. `exec` keeps that id, which makes the sleeping process the very one the bridge
  // started. The "ran" file is what sends later runs to the real ffmpeg.
  test_support::write_script(dir.file("ffmpeg"), "if [ ! -e '" + dir.file("ran") + "' ]; then touch '" +
                                                     dir.file("ran") + "'; echo $$ > '" + dir.file("pid") +
                                                     "'; cat '" + dir.file("bytes") +
                                                     "'; exec sleep 600; fi; exec ffmpeg \"$@\"");
}

// Opening by open_video and by get_video_info must both end the decode in progress, with the
// process and the files gone by the time the call returns.
TEST_F(OpenVideo, OpeningAnotherVideoStopsTheDecodeAndRemovesItsFiles) {
  for (const std::string next : {"open_video", "get_video_info"}) {
    SCOPED_TRACE(next);
    ScratchDir dir;
    const auto first = dir.file("first.mp4");
    const auto second = dir.file("second.mp4");
    test_support::make_clip(first, {.seconds = 3.0});
    test_support::make_clip(second, {.seconds = 1.0});
    // 40,000 bytes are 20,000 samples; after them the decoder waits and would not end by itself
    // during the test.
    write_waiting_decoder(dir, patterned_bytes(40'000, 7));
    ProgramsOverride programs(dir.file("ffmpeg"), "ffprobe");
    FakeDialogs dialogs;
    PostedMessages posted;
    ApiBridge bridge(first, &dialogs);
    ASSERT_EQ(bridge.open_video(posted.sink())["success"], true);
    // From here the decoder is known to be running and its pid file to be written.
    posted.wait_for("waveform_progress", 1);
    const pid_t decoder = test_support::pid_written_to(dir.file("pid"));
    ASSERT_GT(decoder, 0);
    // Read now, since generation 1 can no longer be asked for its path after the next opening.
    const auto folder = std::filesystem::path(bridge.decoded_signal(1)->raw.path).parent_path().string();
    EXPECT_EQ(files_of_generation(folder, 1), 4);  // the samples and three levels

    // Choosing a video alone changes nothing.
    dialogs.answer = std::vector<std::string>{second};
    EXPECT_EQ(bridge.select_video_file()["success"], true);
    EXPECT_TRUE(process_exists(decoder));
    EXPECT_TRUE(bridge.decoded_signal(1).has_value());

    const auto [reply, log] = logged([&] {
      return next == "open_video" ? bridge.open_video(posted.sink()) : bridge.get_video_info();
    });
    EXPECT_EQ(reply["success"], true);
    // Checked without waiting: stopping is part of the call, not something that follows it.
    EXPECT_FALSE(process_exists(decoder));
    EXPECT_EQ(files_of_generation(folder, 1), 0);
    EXPECT_EQ(bridge.decoded_signal(1), std::nullopt);
    // The second open_video has a decode of its own, which must end before the registry is
    // counted. get_video_info has decoded by the time it returns.
    if (next == "open_video") posted.wait_for("waveform_done", 2);
    EXPECT_EQ(RunRegistry::global().size(), 0u);
    EXPECT_TRUE(served(bridge, 2).value_or("").size() > 0);
    // A decode that was stopped posts no done message. Progress from generation 1 is fine, as it
    // was sent before the stop.
    for (const Reply& message : posted.all()) {
      EXPECT_FALSE(message["type"] == "waveform_done" && message["generation"] == 1) << message.dump();
    }
  }
}

// Two ways to end with a decode still running: the explicit remove_kept_signals, and the
// destructor alone. In the first round the destructor follows as well and must cope with
// everything being gone already.
TEST_F(OpenVideo, TheBridgesEndLeavesNoDecoderAndNoFile) {
  ScratchDir dir;
  const auto clip = dir.file("clip.mp4");
  test_support::make_clip(clip, {.seconds = 1.0});
  write_waiting_decoder(dir, patterned_bytes(4'000, 8));
  ProgramsOverride programs(dir.file("ffmpeg"), "ffprobe");
  for (const bool program_exit : {true, false}) {
    SCOPED_TRACE(program_exit ? "remove_kept_signals" : "destructor");
    // Without this the second round's script would find the marker and run the real ffmpeg, which
    // does not wait.
    std::filesystem::remove(dir.file("ran"));
    std::filesystem::remove(dir.file("pid"));
    std::string folder;
    pid_t decoder = 0;
    {
      // Declared before the bridge and so destroyed after it, because the decode can post to this
      // sink until the bridge has stopped it.
      PostedMessages posted;
      ApiBridge bridge(clip);
      bridge.open_video(posted.sink());
      posted.wait_for("waveform_progress", 1);
      decoder = test_support::pid_written_to(dir.file("pid"));
      folder = std::filesystem::path(bridge.decoded_signal(1)->raw.path).parent_path().string();
      if (program_exit) {
        bridge.remove_kept_signals();
        EXPECT_FALSE(process_exists(decoder));
        EXPECT_FALSE(std::filesystem::exists(folder));
      }
    }
    // Outside the scope, so the destructor has run in both rounds.
    EXPECT_FALSE(process_exists(decoder));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(RunRegistry::global().size(), 0u);
  }
}

// A faststart MP4 of six seconds cut in half: its header still promises six.
void make_truncated_clip(const std::string& path) {
  // "+faststart" puts the index at the front of the file. The half that is kept therefore still
  // opens and states its full length, where an index at the end would be lost with the cut.
  const auto made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc2=size=160x120:rate=10:duration=6", "-f", "lavfi", "-i", "sine=f=440:d=6",
                                 "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-movflags", "+faststart",
                                 path},
                                StreamMode::discard, StreamMode::capture);
  ASSERT_TRUE(made.has_value()) << made.error();
  const std::string whole = test_support::read_file(path);
  test_support::write_file(path, whole.substr(0, whole.size() / 2));
}

// A Matroska clip whose sound names a codec that does not exist: ffprobe
// still lists an audio stream, ffmpeg finds no decoder for it.
void make_undecodable_clip(const std::string& path) {
  test_support::make_clip(path, {.seconds = 2.0});
  std::string bytes = test_support::read_file(path);
  // The codec's name as Matroska writes it, so the path given must end in .mkv.
  const auto codec = bytes.find("A_AAC");
  ASSERT_NE(codec, std::string::npos);
  // Five bytes for five: the sizes stored in the container stay right, and nothing but the codec's
  // name changes.
  bytes.replace(codec, 5, "A_ZZZ");
  test_support::write_file(path, bytes);
}

// Three ways for a decode to fall short: no decoder for the sound, a file that ends too soon, and
// a decoder killed midway. Each must report its own cause, keep what was decoded so far and log
// one error.
TEST_F(OpenVideo, BadInputEndsIncompleteAndKeepsWhatWasDecoded) {
  struct Case {
    std::string name;
    std::string file_name;
    std::function<void(const ScratchDir&, const std::string&)> make;
    bool killed;                // the decoder is killed from outside
    std::string reason;         // in the error, after the sentence
  };
  const std::vector<Case> cases = {
      {"undecodable sound", "broken.mkv",
       [](const ScratchDir&, const std::string& path) { make_undecodable_clip(path); }, false,
       "(ffmpeg が終了コード"},
      {"file cut off", "cut.mp4", [](const ScratchDir&, const std::string& path) { make_truncated_clip(path); },
       false, "(ファイルが途中で終わっています: "},
      {"decoder killed", "clip.mp4",
       [](const ScratchDir& dir, const std::string& path) {
         test_support::make_clip(path, {.seconds = 3.0});
         write_waiting_decoder(dir, patterned_bytes(10'001, 9));  // an odd byte at the end
       },
       true, "(ffmpeg がシグナル 9 で終了しました)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto video = dir.file(c.file_name);
    c.make(dir, video);
    // The killed decoder writes 10,001 bytes, of which 10,000 make 5000 whole samples; the odd
    // byte must not be served. This relies on the same seed giving the same leading bytes at both
    // lengths.
    const std::string expected =
        c.killed ? patterned_bytes(10'000, 9) : bare_decode(video, dir.file("bare.raw"));
    std::optional<ProgramsOverride> programs;
    // Set after the reference decode above, which needs the real ffmpeg, and held in an optional
    // so that it lasts to the end of the round.
    if (c.killed) programs.emplace(dir.file("ffmpeg"), "ffprobe");
    PostedMessages posted;
    ApiBridge bridge(video);
    const auto [done, log] = logged([&] {
      // The opening itself succeeds even here: the probe lists a sound track, and the trouble is
      // told later in the done message.
      EXPECT_EQ(bridge.open_video(posted.sink())["has_audio"], true);
      if (c.killed) {
        // The kill has to wait for progress, or there might be no process id to read and nothing
        // decoded to keep.
        posted.wait_for("waveform_progress", 1);
        ::kill(test_support::pid_written_to(dir.file("pid")), SIGKILL);
      }
      return posted.wait_for("waveform_done", 1);
    });
    EXPECT_EQ(count_lines_starting_with(log, "[ERROR] open_video: "), 1) << log;
    EXPECT_EQ(done["complete"], false);
    // A null error becomes an empty text, which fails the comparison below instead of throwing.
    const std::string error = done["error"].is_string() ? done["error"].get<std::string>() : "";
    EXPECT_EQ(error.rfind(kNotToTheEnd + c.reason, 0), 0u) << error;
    EXPECT_EQ(done["samples"], expected.size() / 2);
    EXPECT_EQ(done["peaks"].size(), 1200u);
    EXPECT_TRUE(served(bridge, 1) == expected) << "what was decoded stays served";
    // Incomplete, yet final: no more samples will come for this generation.
    EXPECT_EQ(bridge.decoded_signal(1)->ended, true);
    const auto folder = std::filesystem::path(bridge.decoded_signal(1)->raw.path).parent_path().string();

    // The next video removes every file of this one.
    bridge.set_current_video_path(std::nullopt);
    // A video without sound creates no signal files of its own, so the folder can be expected to
    // be quite empty afterwards, and not just free of generation 1.
    const auto silent = dir.file("silent.mp4");
    test_support::make_clip(silent, {.seconds = 1.0, .with_audio = false});
    bridge.set_current_video_path(silent);
    EXPECT_EQ(bridge.open_video(posted.sink())["success"], true);
    EXPECT_EQ(files_of_generation(folder, 1), 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
}

}  // namespace
