// The bridge's music export: its payload, its failures, its progress, its
// stop, one export at a time, and the choice and check of its output.

#include "bridge/api_bridge.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "bridge/bridge_test_support.h"
#include "bridge/payload.h"
#include "common/replacement_file.h"
#include "media/peaks.h"
#include "media/probe.h"
#include "stream/stream_access.h"
#include "tests/support.h"

namespace {

using nlohmann::json;
using test_support::count_lines_starting_with;
using test_support::pid_written_to;
using test_support::ProgramsOverride;
using test_support::ScratchDir;
using bridge_test::dumped;
using bridge_test::FakeDialogs;
using bridge_test::keys_of;
using bridge_test::logged;
using bridge_test::mode_of;
using bridge_test::StreamValues;

// Each test gets a fresh folder holding a short video with sound and a shorter piece of music, and
// a bridge that has no current video yet. ffmpeg and ffprobe are the real programs unless a test
// puts a ProgramsOverride in place before it calls the bridge.
class ExportVideoWithBgm : public ::testing::Test {
 protected:
  void SetUp() override {
    video_ = dir_.file("clip.mp4");
    music_ = dir_.file("bgm.mp3");
    // The lengths matter to the expected filters: one second of music has to loop to fill three
    // seconds of video, and a fade-out of 2 s then starts at 3 - 2 = 1 s.
    test_support::make_clip(video_, {.seconds = 3.0});
    test_support::make_clip(music_, {.seconds = 1.0, .with_video = false, .audio_codec = "libmp3lame"});
    // Records its arguments instead of mixing, unless a test uses the real one.
    arguments_ = dir_.file("ffmpeg-arguments");
    // The script overwrites its record on each run, so the file shows the latest call only. It
    // writes no output and exits with 0, which is enough for the export to report success.
    fake_ffmpeg_ = dir_.file("ffmpeg");
    test_support::write_script(fake_ffmpeg_, "echo \"$*\" > '" + arguments_ + "'");
  }

  // Returns the reply together with what the call printed, since the command line and the errors
  // are checked in the log.
  std::pair<ApiBridge::Reply, std::string> run(const json& payload) {
    return logged([&] { return bridge_.export_video_with_bgm(payload); });
  }

  // Members are destroyed in reverse order, so the bridge is gone before the folder its files lie
  // in.
  ScratchDir dir_;
  std::string video_, music_, arguments_, fake_ffmpeg_;
  ApiBridge bridge_{std::nullopt};
};

// No override here, so the real programs run. The video comes from the bridge's current path, and
// the output takes its name from it: clip.mp4 becomes clip_mixed.mp4 in the same folder.
TEST_F(ExportVideoWithBgm, OnlyMusicGivenUsesCurrentVideoAndDefaults) {
  bridge_.set_current_video_path(video_);
  const auto [reply, log] = run(json{{"bgm_path", music_}});
  ASSERT_EQ(reply["success"], true) << dumped(reply) << log;
  // The whole text is compared, so an added member or a changed order of members fails too.
  EXPECT_EQ(dumped(reply), R"({"success":true,"output_path":")" + dir_.file("clip_mixed.mp4") +
                               R"(","message":"BGM付き動画の書き出しが完了しました。"})");
  EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Command] "), 1) << log;
  // ffmpeg applies an input option to the input that follows it, so the endless loop has to stand
  // directly before the music's -i.
  EXPECT_NE(log.find(" -stream_loop -1 -i " + music_ + " "), std::string::npos) << log;
  // The text stops after "st=1.0" on purpose: a clip probed as slightly longer than 3 s, say 3.02,
  // gives a start of 1.02 and still matches.
  EXPECT_NE(log.find("[1:a]volume=0.15,afade=t=in:ss=0:d=0.5,afade=t=out:st=1.0"), std::string::npos)
      << log;
  // This picks up after the remaining digits of the start time. The video's own sound is the first
  // input of the mix and the music the second.
  EXPECT_NE(log.find(":d=2.0[bgm];[0:a][bgm]amix="), std::string::npos) << log;
  // The real mix: a playable file beside the video.
  EXPECT_EQ(test_support::probe({"-select_streams", "a", "-show_entries", "stream=codec_name", "-of",
                                 "csv=p=0", dir_.file("clip_mixed.mp4")}),
            "aac");
}

// Numbers may come as text with spaces around them, and switches as other types than booleans. The
// output path given here also replaces the default name.
TEST_F(ExportVideoWithBgm, LenientMembers) {
  ProgramsOverride programs(fake_ffmpeg_, "ffprobe");
  const json payload = {{"video_path", video_},     {"bgm_path", music_},  {"volume", " 0.3 "},
                        {"loop", "false"},          {"fade_in", 0},        {"fade_out", false},
                        {"output_path", dir_.file("out.mov")}};
  // The second form is one JSON string holding the whole payload as text; it has to give the same
  // export as the object.
  for (const json& form : {payload, json(payload.dump())}) {
    std::filesystem::remove(dir_.file("out.mov"));  // a free name each time: no question of replacing
    const auto [reply, log] = run(form);
    ASSERT_EQ(reply["success"], true) << dumped(reply);
    EXPECT_EQ(reply["output_path"], dir_.file("out.mov"));
    const auto arguments = test_support::read_file(arguments_);
    EXPECT_NE(arguments.find("-stream_loop -1"), std::string::npos) << arguments;  // "false" is true
    // A fade of 0 and a fade of false both drop their afade filter, so the volume is followed
    // directly by the label.
    EXPECT_NE(arguments.find("[1:a]volume=0.3[bgm]"), std::string::npos) << arguments;
  }
  // Only a real JSON false turns the loop off; the text "false" above is not empty and so counts
  // as true. The default output name is still free, because the fake ffmpeg wrote nothing there.
  const auto [reply, log] = run(json{{"bgm_path", music_}, {"video_path", video_}, {"loop", false}});
  EXPECT_EQ(test_support::read_file(arguments_).find("-stream_loop"), std::string::npos);
}

// Each payload has to be turned down before ffmpeg starts. Payloads that cannot be converted are
// logged as errors; a missing file is only reported in the reply.
TEST_F(ExportVideoWithBgm, Failures) {
  ProgramsOverride programs(fake_ffmpeg_, "ffprobe");
  bridge_.set_current_video_path(video_);
  struct Case {
    const char* what;
    json payload;
    std::string error;  // empty: the conversion's own description
    bool logged;
  };
  // The first case fixes the order of the checks: both its volume and its music are bad, and the
  // logged error shows that conversion comes before the look for the music file.
  const std::vector<Case> cases = {
      {"volume null, music missing too", {{"volume", nullptr}}, "", true},
      {"volume text", {{"bgm_path", music_}, {"volume", "loud"}}, "", true},
      {"fade_in array", {{"bgm_path", music_}, {"fade_in", json::array({1})}}, "", true},
      {"malformed JSON", json("{\"bgm_path\": "), "", true},
      {"not an object", json("[]"), "", true},
      {"no music", json::object(), "BGMファイルが指定されていないか、存在しません。", false},
      {"music deleted", {{"bgm_path", dir_.file("deleted.mp3")}},
       "BGMファイルが指定されていないか、存在しません。", false},
      {"video missing", {{"video_path", dir_.file("none.mp4")}, {"bgm_path", music_}},
       "動画ファイルが存在しません。", false},
  };
  for (const auto& c : cases) {
    // Without this, a record left by an earlier case would look like a run of ffmpeg in this one.
    std::filesystem::remove(arguments_);
    const auto [reply, log] = run(c.payload);
    ASSERT_EQ(keys_of(reply), (std::vector<std::string>{"success", "error"})) << c.what;
    EXPECT_EQ(reply["success"], false) << c.what;
    const auto error = reply["error"].get<std::string>();
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.what;
    }
    // The reply's own error is part of the searched text, so the cases without a fixed wording
    // still prove that log and reply agree.
    EXPECT_EQ(count_lines_starting_with(log, "[ERROR] export_video_with_bgm: " + error), c.logged ? 1 : 0)
        << c.what << ": " << log;
    EXPECT_FALSE(std::filesystem::exists(arguments_)) << c.what << ": ffmpeg ran";
  }

  // Neither the payload nor the bridge names a video. The music exists, so the error can only be
  // about the video, and it is the same one as for a path that leads nowhere.
  ApiBridge without_video;
  const auto reply = without_video.export_video_with_bgm(json{{"bgm_path", music_}});
  EXPECT_EQ(reply["error"], "動画ファイルが存在しません。");
}

// The default output is there already: only the payload's JSON true (the
// user agreed in the page) lets the export replace it.
TEST_F(ExportVideoWithBgm, ReplacesAnExistingOutputOnlyWhenTheUserAgreed) {
  // The empty loop leaves the last argument in the variable, which is where the command names its
  // output. The script writes a known word there, so a replaced file can be told from the user's
  // own.
  const auto writing = dir_.file("writing-ffmpeg");
  test_support::write_script(writing, "for last; do :; done\nprintf 'mixed' > \"$last\"");
  ProgramsOverride programs(writing, "ffprobe");
  bridge_.set_current_video_path(video_);
  const auto output = dir_.file("clip_mixed.mp4");
  test_support::write_file(output, "the user's own file");
  const std::string refusal = "書き出し先にファイルがすでにあります: " + output +
                              "。置き換えてよいか確かめていないため、書き出しませんでした。";
  // Missing, or anything but true (the lenient truth values would take the text for a yes).
  for (const std::optional<json>& agreed : {std::optional<json>(), std::optional<json>(false),
                                            std::optional<json>("true"), std::optional<json>(1),
                                            std::optional<json>(nullptr)}) {
    // An empty optional leaves the member out altogether, while the optional holding nullptr sends
    // an explicit JSON null; both have to be refused.
    json payload = {{"bgm_path", music_}};
    if (agreed) payload["replace_existing"] = *agreed;
    const auto [reply, log] = run(payload);
    EXPECT_EQ(dumped(reply), dumped(ApiBridge::Reply{{"success", false}, {"error", refusal}})) << payload.dump();
    // The refusal comes before any command is logged, so the existing file is not touched even for
    // a moment.
    EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Command] "), 0) << log;
    EXPECT_EQ(test_support::read_file(output), "the user's own file") << payload.dump();
  }
  // The refused attempts left the file in place, so this run meets the same existing output and
  // differs only in the agreement.
  const auto [reply, log] = run(json{{"bgm_path", music_}, {"replace_existing", true}});
  EXPECT_EQ(reply["success"], true) << dumped(reply);
  EXPECT_EQ(test_support::read_file(output), "mixed");
}

// "exists" tells whether the name is taken, "target_exists" whether a file stands behind it. They
// differ for a dangling link: the name is taken, but nothing is there to be replaced.
TEST(CheckOutputFile, SaysWhatIsThereAndWhereALinkLeads) {
  ScratchDir dir;
  test_support::write_file(dir.file("file.mp4"), "x");
  std::filesystem::create_symlink(dir.file("file.mp4"), dir.file("link.mp4"));
  // The link holds a relative target; the answer is expected to give it as a full path, resolved
  // against the folder of the link.
  std::filesystem::create_symlink("nowhere.mp4", dir.file("dangling.mp4"));
  std::filesystem::create_directory(dir.file("folder.mp4"));
  ApiBridge bridge;
  const auto answer = [](bool exists, const std::string& link_target, bool target_exists) {
    return dumped(ApiBridge::Reply{{"success", true}, {"exists", exists}, {"link_target", link_target},
                                   {"target_exists", target_exists}});
  };
  // A plain file has an empty link target and counts as its own target. A folder is an error
  // rather than an answer, since no video can be written over it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"free.mp4", answer(false, "", false)},
      {"file.mp4", answer(true, "", true)},
      {"link.mp4", answer(true, dir.file("file.mp4"), true)},
      {"dangling.mp4", answer(true, dir.file("nowhere.mp4"), false)},
      {"folder.mp4", dumped(ApiBridge::Reply{{"success", false},
                                             {"error", dir.file("folder.mp4") + " に書き出せません。通常のファイルではありません。"}})},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(dumped(bridge.check_output_file(dir.file(name))), expected) << name;
}

TEST_F(ExportVideoWithBgm, FailingFfmpegIsReportedAndLogged) {
  const auto failing = dir_.file("failing-ffmpeg");
  test_support::write_script(failing, "exit 9");
  ProgramsOverride programs(failing, "ffprobe");
  bridge_.set_current_video_path(video_);
  const auto [reply, log] = run(json{{"bgm_path", music_}});
  ASSERT_EQ(reply["success"], false);
  const auto error = reply["error"].get<std::string>();
  // The command as logged, whose output is the random name of a part.
  const std::string prefix = "[FFmpeg Command] ";
  // This has to hold before the command is cut out below: substr throws when the log is shorter
  // than the prefix.
  ASSERT_TRUE(log.starts_with(prefix + failing + " -y -i " + video_ + " ")) << log;
  // The command runs from the end of the prefix to the first line break. Taking it from the log
  // avoids guessing the random part of the output name.
  const std::string command = log.substr(prefix.size(), log.find('\n') - prefix.size());
  EXPECT_EQ(error, "コマンドが終了コード 9 で失敗しました: " + command);
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] export_video_with_bgm: " + error), 1) << log;
}

// Records the messages an export posts, and lets a test wait for one.
class PostedMessages {
 public:
  // The sink keeps a pointer to this object, so the object must outlive the export. The export may
  // call it from another thread, hence the lock and the wake-up for a waiting test.
  ApiBridge::MessageSink sink() {
    return [this](const ApiBridge::Reply& message) {
      std::lock_guard lock(mutex_);
      texts_.push_back(dumped(message));
      messages_.push_back(message);
      posted_.notify_all();
    };
  }
  // Waits, up to a limit, for a message with seconds > 0.
  bool wait_for_progress(std::chrono::seconds limit) {
    // The condition is checked before the first wait, so a message posted earlier is not missed.
    // When the limit passes, the result is whether the condition holds then.
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, limit, [&] {
      return std::any_of(messages_.begin(), messages_.end(),
                         [](const auto& message) { return message["seconds"].template get<double>() > 0; });
    });
  }
  // Returns a copy made under the lock, so the caller can go through it while the export is still
  // posting.
  std::vector<ApiBridge::Reply> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  // Guards both lists. They grow together, so the text at an index belongs to the message at the
  // same index.
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<ApiBridge::Reply> messages_;
  std::vector<std::string> texts_;
};

// Waits for an export on another thread; one that overruns the limit fails
// the test, and its ffmpeg is killed so that the test does not hang.
ApiBridge::Reply finish_within(std::future<ApiBridge::Reply>& export_call, std::chrono::seconds limit, pid_t ffmpeg) {
  // A negative pid signals a whole process group, so this relies on ffmpeg leading its own. The
  // check for a positive pid matters: with 0 the signal would go to the test's own group. get()
  // then blocks until the export has returned.
  if (export_call.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the export did not end in time";
    if (ffmpeg > 0) ::kill(-ffmpeg, SIGKILL);
  }
  return export_call.get();
}

TEST_F(ExportVideoWithBgm, PostsProgressFromTheStartAsFfmpegReportsAtMostTenASecond) {
  // Status lines as ffmpeg writes them: a burst of a hundred, then, well
  // after, the last (whose time is past the video's end).
  const auto fake = dir_.file("reporting-ffmpeg");
  // The burst counts from 0.01 s to 0.99 s and ends each status in a carriage return, not a
  // newline, so progress must be read without waiting for full lines. The pause lets the last
  // status fall outside the gap between messages.
  test_support::write_script(
      fake,
      "i=1\n"
      "while [ $i -le 99 ]; do\n"
      "  printf 'frame=%3d fps=0.0 q=-1.0 size=       0kB time=00:00:00.%02d bitrate=N/A    \\r' $i $i >&2\n"
      "  i=$((i + 1))\n"
      "done\n"
      "sleep 0.3\n"
      "printf 'frame= 300 fps=0.0 q=-1.0 Lsize=     15kB time=00:00:09.00 bitrate=N/A    \\n' >&2");
  ProgramsOverride programs(fake, "ffprobe");
  PostedMessages posted;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The steady clock cannot jump, and the number of messages allowed depends on this time: a call
  // of 0.35 s allows 1 + 3.5, so four messages at most for a hundred status lines.
  const auto started = std::chrono::steady_clock::now();
  const auto reply = bridge_.export_video_with_bgm(json{{"video_path", video_}, {"bgm_path", music_}}, posted.sink());
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(reply["success"], true) << dumped(reply);

  // Measured rather than written as 3.0, because an encoded clip may differ slightly and the
  // durations are compared exactly.
  const double duration = get_media_duration(video_);
  const auto texts = posted.texts();
  ASSERT_FALSE(texts.empty());
  // The first message is posted with zero seconds, before any time that ffmpeg reports, so the
  // page knows the duration from the start.
  EXPECT_EQ(texts.front(), dumped(ApiBridge::Reply{{"type", "export_progress"}, {"seconds", 0.0}, {"duration", duration}}));
  const auto messages = posted.messages();
  bool moved = false;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& message = messages[i];
    EXPECT_EQ(keys_of(message), (std::vector<std::string>{"type", "seconds", "duration"})) << texts[i];
    EXPECT_EQ(message["duration"], duration) << texts[i];
    const double seconds = message["seconds"].get<double>();
    // The last status says 9 s for a video of about 3 s; the message must stop at the duration.
    EXPECT_LE(seconds, duration) << texts[i];
    if (i > 0) {
      EXPECT_GE(seconds, messages[i - 1]["seconds"].get<double>()) << texts[i];
    }
    moved = moved || seconds > 0;
  }
  // The last line comes at least 0.3 s after the start, three times the
  // least gap between two messages.
  EXPECT_TRUE(moved) << testing::PrintToString(texts);
  // Messages at least 100 ms apart within the call.
  EXPECT_LE(static_cast<double>(messages.size()), 1 + elapsed.count() / 0.1) << testing::PrintToString(texts);
}

// The temporaries an export writes beside `output`.
std::vector<std::filesystem::path> temporaries_of(const std::string& output) {
  // Looks only in the folder of the output, so the path must have a folder part: an empty one
  // makes the iterator throw.
  std::vector<std::filesystem::path> temporaries;
  const std::filesystem::path path(output);
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    if (is_temporary_name(entry.path().filename().string(), path.filename().string(), TemporaryStyle::visible)) {
      temporaries.push_back(entry.path());
    }
  }
  return temporaries;
}

TEST_F(ExportVideoWithBgm, CancelStopsFfmpegRemovesWhatItWroteAndKeepsTheChosenFile) {
  // The real ffmpeg, reading the video at its own pace so that the export
  // takes as long as the video lasts.
  const auto long_video = dir_.file("long.mp4");
  test_support::make_clip(long_video, {.seconds = 60.0});
  const auto pid_file = dir_.file("ffmpeg-pid");
  const auto paced = dir_.file("paced-ffmpeg");
  // exec keeps the process id, so the number the shell writes is that of ffmpeg itself. "$@"
  // passes paths with spaces on unchanged.
  test_support::write_script(paced, "echo $$ > '" + pid_file + "'\nexec ffmpeg -re \"$@\"");
  ProgramsOverride programs(paced, "ffprobe");
  const auto output = dir_.file("long_mixed.mp4");
  test_support::write_file(output, "the user's own file, to be replaced");

  PostedMessages posted;
  ::testing::internal::CaptureStdout();
  // The async policy forces a thread of its own. A deferred call would not start until its result
  // was asked for, and the waits below would run out.
  auto export_call = std::async(std::launch::async, [&] {
    return bridge_.export_video_with_bgm(
        json{{"video_path", long_video}, {"bgm_path", music_}, {"replace_existing", true}}, posted.sink());
  });
  const pid_t ffmpeg = pid_written_to(pid_file);
  const bool progressed = posted.wait_for_progress(std::chrono::seconds(30));
  // Taken while ffmpeg runs, because cancelling deletes the file. It shows that the export writes
  // to a temporary beside the output and leaves the chosen file alone until the end.
  const auto temporaries = temporaries_of(output);
  const bool began_output = temporaries.size() == 1 && std::filesystem::file_size(temporaries[0]) > 0 &&
                            test_support::read_file(output) == "the user's own file, to be replaced";
  EXPECT_EQ(dumped(bridge_.cancel_export()), R"({"success":true,"cancelled":true})");
  // The export is brought to its end and the capture closed before the first ASSERT, which would
  // leave the test at once.
  const auto reply = finish_within(export_call, std::chrono::seconds(20), ffmpeg);
  const auto log = ::testing::internal::GetCapturedStdout();

  ASSERT_GT(ffmpeg, 0);
  EXPECT_TRUE(progressed);
  EXPECT_TRUE(began_output) << "ffmpeg had not begun the output: the test shows nothing";
  EXPECT_EQ(dumped(reply), R"({"success":false,"error":"書き出しを中止しました。"})");
  EXPECT_EQ(test_support::read_file(output), "the user's own file, to be replaced");
  EXPECT_EQ(temporaries_of(output), std::vector<std::filesystem::path>{});
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] "), 0) << log;
  // The next check reads the first element, so the list must not be empty.
  ASSERT_EQ(temporaries.size(), 1u);
  EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Cancelled] 書き出しを中止しました。書きかけのファイルを削除しました: " +
                                               temporaries[0].string()),
            1)
      << log;
  // An ended process keeps its entry in /proc until its parent has waited for it, so this also
  // shows that the bridge collected it.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(ffmpeg))) << "ffmpeg is still there";
  // Nothing runs any more.
  EXPECT_EQ(dumped(bridge_.cancel_export()), R"({"success":true,"cancelled":false})");
}

TEST_F(ExportVideoWithBgm, OneExportAtATime) {
  // Cancelling with nothing to cancel is not a failure: it succeeds and says that nothing was
  // stopped.
  EXPECT_EQ(dumped(bridge_.cancel_export()), R"({"success":true,"cancelled":false})");

  const auto pid_file = dir_.file("ffmpeg-pid");
  const auto stuck = dir_.file("stuck-ffmpeg");
  // The script appends, so a second start would add a second line to the pid file and show itself
  // there.
  test_support::write_script(stuck, "echo $$ >> '" + pid_file + "'\nexec sleep 30");
  ProgramsOverride programs(stuck, "ffprobe");
  ::testing::internal::CaptureStdout();
  auto first = std::async(std::launch::async, [&] {
    return bridge_.export_video_with_bgm(json{{"video_path", video_}, {"bgm_path", music_}});
  });
  // The second export may only be tried once the first has started its ffmpeg; otherwise either of
  // them could be the one refused.
  const pid_t ffmpeg = pid_written_to(pid_file);
  const auto second = bridge_.export_video_with_bgm(json{{"video_path", video_}, {"bgm_path", music_}});
  const auto cancelled = bridge_.cancel_export();
  const auto first_reply = finish_within(first, std::chrono::seconds(20), ffmpeg);
  const auto log = ::testing::internal::GetCapturedStdout();

  ASSERT_GT(ffmpeg, 0);
  EXPECT_EQ(dumped(second), R"({"success":false,"error":"書き出しはすでに実行中です。"})");
  EXPECT_EQ(test_support::read_file(pid_file), std::to_string(ffmpeg) + "\n") << "a second ffmpeg ran";
  EXPECT_EQ(dumped(cancelled), R"({"success":true,"cancelled":true})");
  EXPECT_EQ(dumped(first_reply), R"({"success":false,"error":"書き出しを中止しました。"})");
  EXPECT_EQ(count_lines_starting_with(log, "[ERROR] "), 0) << log;
  EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Command] "), 1) << log;

  // Once it has ended, the next export runs.
  const auto done = dir_.file("done-ffmpeg");
  test_support::write_script(done, "exit 0");
  ProgramsOverride finishing(done, "ffprobe");
  // Shows that neither the refusal nor the cancel leaves the bridge marked as busy or as
  // cancelled.
  const auto [reply, next_log] = run(json{{"video_path", video_}, {"bgm_path", music_}});
  EXPECT_EQ(reply["success"], true) << dumped(reply);
}

TEST(SelectOutputFile, ChoiceCancelAndFailure) {
  FakeDialogs dialogs;
  ApiBridge bridge(std::nullopt, &dialogs);
  struct Case {
    // Three outcomes: a path, an empty optional when the user closed the dialog, and an error when
    // it could not be shown. Closing it gives a reply without an error text, so the page can tell
    // the two apart.
    std::expected<std::optional<std::string>, std::string> answer;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {std::optional<std::string>("/w/出力 1.mp4"), R"({"success":true,"path":"/w/出力 1.mp4"})"},
      {std::optional<std::string>(), R"({"success":false})"},
      {std::unexpected(std::string("ダイアログが開けません")), R"({"success":false,"error":"ダイアログが開けません"})"},
  };
  for (const auto& c : cases) {
    dialogs.save_answer = c.answer;
    EXPECT_EQ(dumped(bridge.select_output_file("/v/clip_mixed.mp4")), c.reply);
    EXPECT_EQ(dialogs.suggested_path, "/v/clip_mixed.mp4");
  }
  EXPECT_EQ(dialogs.saved, 3);
  EXPECT_EQ(dialogs.opened, 0);
  // Still two after three calls, so the list holds what the latest dialog was given.
  ASSERT_EQ(dialogs.shown_filters.size(), 2u);
  EXPECT_EQ(dialogs.shown_filters[0].label, "Video Files (*.mp4;*.mov;*.m4v;*.mkv;*.avi;*.webm)");
  EXPECT_EQ(dialogs.shown_filters[0].patterns,
            (std::vector<std::string>{"*.mp4", "*.mov", "*.m4v", "*.mkv", "*.avi", "*.webm"}));
  EXPECT_EQ(dialogs.shown_filters[1].label, "All files (*.*)");

  // A bridge made without dialogs answers with an error instead of trying to open one.
  ApiBridge without_window;
  EXPECT_EQ(dumped(without_window.select_output_file("/v/clip_mixed.mp4")),
            R"({"success":false,"error":"ファイルを選ぶウィンドウがありません。"})");
}


}  // namespace
