#include "media/bgm_mix.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "common/replacement_file.h"
#include "tests/support.h"

// What a mix does at its output's name: the inputs are never written, a
// file there keeps its bytes until a finished mix replaces it (and only with
// the user's word), and a failure, a stop, a full disk or a killed program
// leaves nothing of the mix under that name.

namespace {

using test_support::count_lines_starting_with;
using test_support::names_in;
using test_support::ProgramsOverride;
using test_support::ScratchDir;

// The command of the log's "[FFmpeg Command] " line.
std::string logged_command(const std::string& log) {
  const std::string prefix = "[FFmpeg Command] ";
  const auto begin = log.find(prefix);
  if (begin == std::string::npos) return {};
  const auto end = log.find('\n', begin);
  return log.substr(begin + prefix.size(), end - begin - prefix.size());
}

// A one-second video with sound and a one-second MP3 beside it.
class RunFfmpegBgmMixOnClips : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::make_clip(video, {.seconds = 1.0});
    test_support::make_clip(music, {.seconds = 1.0, .with_video = false, .audio_codec = "libmp3lame"});
  }

  // A stand-in for ffmpeg, "ffmpeg" here, that writes `content` to its
  // output, runs `prepare`, then writes its process id to `pid_file` (once
  // the run is under way) and goes on with `then`.
  std::string ffmpeg_writing(const std::string& content, const std::string& then, const std::string& prepare = ":") {
    test_support::write_script(dir.file("ffmpeg"), "for last; do :; done\n"
                                                   "printf '" + content + "' > \"$last\"\n" +
                                                   prepare + "\necho $$ > '" + pid_file + "'\n" + then);
    return dir.file("ffmpeg");
  }

  ScratchDir dir;
  const std::string video = dir.file("clip.mp4");
  const std::string music = dir.file("bgm.mp3");
  const std::string pid_file = dir.file("ffmpeg-pid");
};

TEST_F(RunFfmpegBgmMixOnClips, ACancelBeforeFfmpegStartsLeavesTheOutputAlone) {
  const auto output = dir.file("chosen.mp4");
  test_support::write_file(output, "the user's own file");
  RunControl control;
  control.cancel();
  MixRun run;
  run.control = &control;
  run.replace_existing = true;
  ::testing::internal::CaptureStdout();
  auto result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, output, run);
  const auto log = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProcessFailure::Kind::cancelled);
  EXPECT_FALSE(result.error().started);
  EXPECT_EQ(test_support::read_file(output), "the user's own file");
  EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Command] "), 0) << log;
}

TEST_F(RunFfmpegBgmMixOnClips, RefusesToOverwriteAnInput) {
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_symlink(video, dir.file("link.mp4"));
  const auto video_bytes = test_support::read_file(video);
  const auto music_bytes = test_support::read_file(music);
  const auto marker = dir.file("ran");
  const auto fake = dir.file("fake-program");
  test_support::write_script(fake, "touch '" + marker + "'\nexit 1");
  ProgramsOverride programs(fake, fake);

  for (const auto& output : {video, dir.file("sub/../clip.mp4"), dir.file("link.mp4"), music,
                             dir.file("./bgm.mp3")}) {
    ::testing::internal::CaptureStdout();
    auto result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, output);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(result) << output;
    EXPECT_EQ(result.error(), "出力先が元の動画またはBGMファイルと同じです。別の出力先を指定してください。");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(test_support::read_file(video), video_bytes);
  EXPECT_EQ(test_support::read_file(music), music_bytes);
}

TEST_F(RunFfmpegBgmMixOnClips, FailureDescriptions) {

  // No duration: nothing is run.
  const auto text = dir.file("notes.txt");
  test_support::write_file(text, "not a video");
  ::testing::internal::CaptureStdout();
  auto result = run_ffmpeg_bgm_mix(text, music, 0.15, true, 0.5, 2.0, dir.file("out.mp4"));
  auto log = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "動画の再生時間を取得できませんでした。");
  EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Command] "), 0) << log;

  // ffmpeg exits non-zero: the description names the command and the status.
  const auto fake = dir.file("ffmpeg");
  test_support::write_script(fake, "exit 7");
  ProgramsOverride programs(fake, "ffprobe");
  ::testing::internal::CaptureStdout();
  result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, dir.file("out.mp4"));
  log = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Command] " + fake + " -y -i " + video + " "), 1) << log;
  EXPECT_EQ(result.error(), "コマンドが終了コード 7 で失敗しました: " + logged_command(log));
}

// A mix that fails after writing part of its output (the shared stand-in
// writes "abcd" to its last argument, the output, and exits 1) is a failure;
// what it wrote is removed, and a file the user chose to replace keeps its
// bytes.
TEST_F(RunFfmpegBgmMixOnClips, AMixThatFailsHalfWayLeavesNothingAndKeepsTheChosenFile) {
  const auto fake = dir.file("ffmpeg");
  const auto last_argument = dir.file("last-argument");
  test_support::write_failing_decoder(fake, last_argument, "Conversion failed!");
  ProgramsOverride programs(fake, "ffprobe");
  const auto output = dir.file("out.mp4");
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over an existing file" : "a new file");
    if (existed) test_support::write_file(output, "the user's own file");
    auto expected_names = names_in(dir.path());
    expected_names.insert("last-argument");

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, output);
    ::testing::internal::GetCapturedStderr();
    const auto log = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result);
    // ffmpeg wrote to a temporary beside the output, with its extension.
    const std::filesystem::path written = test_support::read_file(last_argument);
    EXPECT_EQ(written.parent_path(), dir.path());
    EXPECT_TRUE(is_temporary_name(written.filename().string(), "out.mp4", TemporaryStyle::visible)) << written;
    ASSERT_TRUE(log.starts_with("[FFmpeg Command] " + fake + " -y -i " + video + " ")) << log;
    ASSERT_TRUE(log.ends_with(" -t 1.000 " + written.string() + "\n")) << log;
    EXPECT_EQ(result.error(), "コマンドが終了コード 1 で失敗しました: " + logged_command(log));
    EXPECT_EQ(names_in(dir.path()), expected_names);
    if (existed) {
      EXPECT_EQ(test_support::read_file(output), "the user's own file");
    } else {
      EXPECT_FALSE(std::filesystem::exists(output));
    }
  }

  // An output that is there but no regular file is refused before anything runs.
  std::filesystem::remove(last_argument);
  ASSERT_EQ(::mkfifo(dir.file("pipe.mp4").c_str(), 0600), 0);
  ::testing::internal::CaptureStdout();
  const auto refused = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, dir.file("pipe.mp4"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), dir.file("pipe.mp4") + " に書き出せません。通常のファイルではありません。");
  EXPECT_FALSE(std::filesystem::exists(last_argument));
}

// While ffmpeg writes, the output's name still holds what it held before
// (the user's file, or nothing): a crash or a power loss at that moment
// leaves no cut video under it.
TEST_F(RunFfmpegBgmMixOnClips, TheOutputNameKeepsItsOldBytesUntilTheMixIsDone) {
  const auto output = dir.file("out.mp4");
  const auto seen = dir.file("seen");
  const auto fake = dir.file("ffmpeg");
  test_support::write_script(fake, "for last; do :; done\n"
                                   "printf 'half' > \"$last\"\n"
                                   "cat '" + output + "' > '" + seen + "' 2>/dev/null || printf 'nothing' > '" + seen + "'\n"
                                   "printf ' and the rest' >> \"$last\"");
  ProgramsOverride programs(fake, "ffprobe");
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over an existing file" : "a new file");
    if (existed) test_support::write_file(output, "the user's own file");
    ::testing::internal::CaptureStdout();
    const auto result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, output);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(test_support::read_file(seen), existed ? "the user's own file" : "nothing");
    EXPECT_EQ(test_support::read_file(output), "half and the rest");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"bgm.mp3", "clip.mp4", "ffmpeg", "out.mp4", "seen"}));
  }
}

// A program killed in the middle of an export leaves the user's file as it
// was and a temporary that nobody holds any more, which the next start's
// cleanup of the folder removes.
TEST_F(RunFfmpegBgmMixOnClips, AKilledExportLeavesTheFileAndALeftoverForTheNextStart) {
  const auto output = dir.file("out.mp4");
  test_support::write_file(output, "the user's own file");
  ProgramsOverride programs(ffmpeg_writing("half", "exec sleep 60"), "ffprobe");
  {
    test_support::ChildUntilKilled killed([&] {
      std::thread([&] {
        MixRun run;
        run.replace_existing = true;
        run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, output, run);
      }).detach();
      if (test_support::pid_written_to(pid_file) == 0) throw std::runtime_error("ffmpeg did not start");
    });
    ASSERT_TRUE(killed.ready());
  }
  EXPECT_EQ(test_support::read_file(output), "the user's own file");
  std::vector<std::string> leftovers;
  for (const auto& name : names_in(dir.path())) {
    if (is_temporary_name(name, "out.mp4", TemporaryStyle::visible)) leftovers.push_back(name);
  }
  ASSERT_EQ(leftovers.size(), 1u) << testing::PrintToString(names_in(dir.path()));
  EXPECT_EQ(test_support::read_file(dir.file(leftovers[0])), "half");

  EXPECT_EQ(remove_leftover_temporaries_in(dir.path().string()), 1);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"bgm.mp3", "clip.mp4", "ffmpeg", "ffmpeg-pid", "out.mp4"}));
  EXPECT_EQ(test_support::read_file(output), "the user's own file");
}

// Stopped while it writes, ffmpeg may still close its output and exit with
// 0; that video is cut short and replaces nothing.
TEST_F(RunFfmpegBgmMixOnClips, AStopThatFfmpegAnswersWithSuccessReplacesNothing) {
  const auto output = dir.file("out.mp4");
  test_support::write_file(output, "the user's own file");
  ProgramsOverride programs(ffmpeg_writing("cut short", "while :; do sleep 0.1; done", "trap 'exit 0' INT"), "ffprobe");
  RunControl control;
  MixRun run;
  run.control = &control;
  run.replace_existing = true;
  ::testing::internal::CaptureStdout();
  auto mixing = std::async(std::launch::async, [&] {
    return run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, output, run);
  });
  const pid_t ffmpeg = test_support::pid_written_to(pid_file);
  control.cancel();
  const auto result = mixing.get();
  const auto log = ::testing::internal::GetCapturedStdout();
  ASSERT_GT(ffmpeg, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProcessFailure::Kind::cancelled);
  EXPECT_TRUE(result.error().started);
  EXPECT_EQ(test_support::read_file(output), "the user's own file");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"bgm.mp3", "clip.mp4", "ffmpeg", "ffmpeg-pid", "out.mp4"}));
  EXPECT_EQ(count_lines_starting_with(log, "[FFmpeg Cancelled] 書き出しを中止しました。書きかけのファイルを削除しました: "), 1)
      << log;
}

// What a full disk leaves: the export's failure, the output's bytes and the
// names beside it, one per line.
std::string after_full_disk(const std::string& video, const std::string& music, const std::string& folder) {
  const auto output = folder + "/out.mp4";
  test_support::write_file(output, "the user's own file");
  MixRun run;
  run.replace_existing = true;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, output, run);
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  std::string outcome = (result ? "written" : result.error().description) + "\n" + test_support::read_file(output);
  for (const auto& name : names_in(folder)) outcome += "\n" + name;
  return outcome;
}

// The disk fills up part way through: the message says so, the file that
// was there keeps its bytes and nothing is left beside it. Always through a
// stand-in that fails as ffmpeg does on a full disk; where this process may
// mount file systems (as root), also through the real ffmpeg on a 16 KiB
// tmpfs, mounted in a mount namespace of a child process of its own.
TEST_F(RunFfmpegBgmMixOnClips, AFullDiskGivesAClearMessageAndKeepsTheFile) {
  const std::string expected = "ディスクの空き容量が足りないため、" + dir.file("full/out.mp4") +
                               " に書き出せませんでした。元のファイルは書き出し前のまま残っています。"
                               "空きを作ってから、もう一度書き出してください。\n"
                               "the user's own file\nout.mp4";
  std::filesystem::create_directory(dir.file("full"));
  {
    const auto fake = dir.file("ffmpeg");
    test_support::write_script(fake, "for last; do :; done\n"
                                     "printf 'part' > \"$last\"\n"
                                     "echo \"[mp4 @ 0x1] Error writing trailer of $last: No space left on device\" >&2\n"
                                     "exit 1");
    ProgramsOverride programs(fake, "ffprobe");
    EXPECT_EQ(after_full_disk(video, music, dir.file("full")), expected) << "through the stand-in";
  }

  // Ten seconds of video: a mix of some hundred kilobytes, far more than fits.
  const auto longer = dir.file("longer.mp4");
  test_support::make_clip(longer, {.seconds = 10.0});
  const auto full = dir.file("full");
  const std::string on_tmpfs = test_support::run_in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k") != 0) {
      return std::string("no tmpfs");
    }
    return after_full_disk(longer, music, full);
  });
  if (on_tmpfs == "no tmpfs") {
    RecordProperty("tmpfs", "not mountable here: the stand-in alone was run");
  } else {
    EXPECT_EQ(on_tmpfs, expected) << "through ffmpeg on a full tmpfs";
  }
}

// Without the user's word, nothing at the output's name is replaced: not
// before ffmpeg runs, and not a file that appears there while it runs.
TEST_F(RunFfmpegBgmMixOnClips, WithoutAgreementNothingAtTheOutputIsReplaced) {
  const auto marker = dir.file("ran");
  const auto fake = dir.file("ffmpeg");
  test_support::write_script(fake, "touch '" + marker + "'\nfor last; do :; done\nprintf 'mixed' > \"$last\"");
  ProgramsOverride programs(fake, "ffprobe");
  std::filesystem::create_directory(dir.file("out"));
  test_support::write_file(dir.file("out/file.mp4"), "the user's own file");
  std::filesystem::create_symlink(dir.file("out/file.mp4"), dir.file("out/link.mp4"));
  std::filesystem::create_symlink(dir.file("out/nowhere.mp4"), dir.file("out/dangling.mp4"));
  const auto before = names_in(dir.file("out"));
  for (const auto* name : {"file.mp4", "link.mp4", "dangling.mp4"}) {
    const auto output = dir.file("out/" + std::string(name));
    ::testing::internal::CaptureStdout();
    const auto result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, output, MixRun{});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << name;
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().description, "書き出し先にファイルがすでにあります: " + output +
                                              "。置き換えてよいか確かめていないため、書き出しませんでした。");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(names_in(dir.file("out")), before);
  EXPECT_EQ(test_support::read_file(dir.file("out/file.mp4")), "the user's own file");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("out/dangling.mp4")));

  // A free name is written...
  ::testing::internal::CaptureStdout();
  const auto written = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, dir.file("out/new.mp4"), MixRun{});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(written) << written.error().description;
  EXPECT_EQ(test_support::read_file(dir.file("out/new.mp4")), "mixed");

  // ... unless something takes it while ffmpeg runs.
  const auto late = dir.file("out/late.mp4");
  test_support::write_script(fake, "printf 'written meanwhile' > '" + late + "'\nfor last; do :; done\nprintf 'mixed' > \"$last\"");
  ::testing::internal::CaptureStdout();
  const auto refused = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, late, MixRun{});
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description,
            "書き出している間に同じ名前のファイルができたため、置き換えずに書き出しを取りやめました: " + late);
  EXPECT_EQ(test_support::read_file(late), "written meanwhile");
  auto expected = before;
  expected.insert({"new.mp4", "late.mp4"});
  EXPECT_EQ(names_in(dir.file("out")), expected);
}

// A mix that succeeds replaces the chosen file (through a link, the file the
// link points to) with what ffmpeg wrote, keeping its permission bits.
TEST_F(RunFfmpegBgmMixOnClips, AFinishedMixReplacesTheChosenFileKeepingItsMode) {
  const auto fake = dir.file("ffmpeg");
  test_support::write_script(fake, "for last; do :; done\nprintf 'mixed' > \"$last\"");
  ProgramsOverride programs(fake, "ffprobe");
  std::filesystem::create_directory(dir.file("out"));
  struct Case {
    std::string what;
    std::string chosen;   // the output path given
    std::string written;  // the file that ends up with the mix
    bool existed;
  };
  const std::vector<Case> cases = {
      {"a new file", "out/new.mp4", "out/new.mp4", false},
      {"an existing file", "out/old.mp4", "out/old.mp4", true},
      {"a link to an existing file", "link.mp4", "out/linked.mp4", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.existed) {
      test_support::write_file(dir.file(c.written), "old");
      std::filesystem::permissions(dir.file(c.written), static_cast<std::filesystem::perms>(0604));
    }
    if (c.chosen != c.written) std::filesystem::create_symlink(dir.file(c.written), dir.file(c.chosen));
    ::testing::internal::CaptureStdout();
    const auto result = run_ffmpeg_bgm_mix(video, music, 0.15, true, 0.5, 2.0, dir.file(c.chosen));
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(test_support::read_file(dir.file(c.written)), "mixed");
    if (c.existed) {
      struct stat status {};
      ASSERT_EQ(::stat(dir.file(c.written).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0604u);
    }
    if (c.chosen != c.written) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir.file(c.chosen)));
    }
  }
  EXPECT_EQ(names_in(dir.file("out")), (std::set<std::string>{"linked.mp4", "new.mp4", "old.mp4"}));
}

}  // namespace
