// Saving in the real program: another program's change to the subtitle file
// is never overwritten without a question, and a save that fails leaves the
// work unsaved, its draft in place and the files as they were.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/editor_support.h"
#include "tests/support.h"

namespace {

using namespace std::chrono_literals;
using e2e::choose;
using e2e::editor_state;
using e2e::environment;
using e2e::run_command;
using e2e::start_command;
using e2e::wait_for_dialog;
using e2e::wait_for_status;
using nlohmann::json;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

const std::string kOurs = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n最初の字幕\n";
const std::string kTheirs = "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\n別のプログラムの字幕\n";

// The file changes on disk between opening and saving: the save asks; cancel
// keeps both the file and the unsaved work; overwrite replaces it; reload
// takes the file's text as an undoable change.
TEST(SavingE2E, AFileChangedOnDiskIsNotOverwrittenWithoutAsking) {
  ScratchDir dir;
  const std::string clip = dir.file("変更.mp4");
  const std::string vtt = dir.file("変更.vtt");
  e2e::make_playable_clip(clip, 4.0);
  write_file(vtt, kOurs);
  const auto driven = e2e::start_editor({clip});
  auto& session = *driven;

  ASSERT_EQ(run_command(session, "add-cue"), true);
  write_file(vtt, kTheirs);
  start_command(session, "save");
  wait_for_dialog(session, "ディスク上のファイルが変更されています");
  e2e::save_screen("changed-on-disk-question");
  choose(session, "cancel");
  EXPECT_EQ(read_file(vtt), kTheirs);
  EXPECT_EQ(editor_state(session)["dirty"], true);

  start_command(session, "save");
  wait_for_dialog(session, "ディスク上のファイルが変更されています");
  choose(session, "overwrite");
  wait_for_status(session, "保存しました");
  EXPECT_NE(read_file(vtt).find("最初の字幕"), std::string::npos);
  EXPECT_EQ(editor_state(session)["dirty"], false);
  // Saved again with no change on disk: no question.
  ASSERT_EQ(run_command(session, "save"), true);

  // Changed once more; this time the user takes the file's version.
  ASSERT_EQ(run_command(session, "delete-cue"), true);
  write_file(vtt, kTheirs);
  start_command(session, "save");
  wait_for_dialog(session, "ディスク上のファイルが変更されています");
  choose(session, "reload");
  wait_for_status(session, "ディスク上の字幕ファイルを読み直しました");
  json state = editor_state(session);
  ASSERT_EQ(state["cues"].size(), 1u) << state.dump();
  EXPECT_EQ(state["cues"][0]["text"], "別のプログラムの字幕");
  EXPECT_EQ(state["dirty"], false);
  EXPECT_EQ(read_file(vtt), kTheirs);
  // The edits made here are one undo away.
  ASSERT_EQ(run_command(session, "undo"), true);
  state = editor_state(session);
  EXPECT_EQ(state["dirty"], true);
  EXPECT_EQ(state["cues"][0]["text"], "最初の字幕");

  // Without cues, the list file follows: it is emptied, not left describing the old cues.
  // The file is still what was read back, so no question this time.
  while (!editor_state(session)["cues"].empty()) ASSERT_EQ(run_command(session, "delete-cue"), true);
  ASSERT_EQ(run_command(session, "save"), true);
  EXPECT_EQ(read_file(vtt), "WEBVTT\n");
  EXPECT_EQ(read_file(dir.file("変更_listJ.txt")), "");
}

// A small tmpfs for a video and its subtitle files, which the test can fill
// up or make read-only while the program runs. Where this process may not
// mount one, a plain folder stands in, made unwritable by its mode (which
// stops a save the same way for anyone but root).
class VideoDisk {
 public:
  explicit VideoDisk(const std::filesystem::path& parent) : path_(parent / "disk") {
    std::filesystem::create_directory(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") == 0;
  }
  ~VideoDisk() {
    ::chmod(path_.c_str(), 0755);
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  VideoDisk(const VideoDisk&) = delete;
  VideoDisk& operator=(const VideoDisk&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  bool mounted() const { return mounted_; }

  void make_read_only() {
    if (mounted_) {
      ASSERT_EQ(::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr), 0);
    } else {
      ASSERT_EQ(::chmod(path_.c_str(), 0555), 0);
    }
  }

  // Leaves no free byte on the disk.
  void fill() {
    if (!mounted_) {
      make_read_only();
      return;
    }
    std::ofstream filler(file("filler"), std::ios::binary);
    const std::string block(64 * 1024, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    filler.close();
    std::ofstream small(file("filler2"), std::ios::binary);
    while (small.put('f')) {
    }
  }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

// A save that fails (a read-only folder, a full disk) says why, leaves the
// document unsaved and its draft in place, and changes no file.
TEST(SavingE2E, AFailedSaveKeepsTheWorkUnsavedAndItsDraft) {
  for (const std::string how : {"read-only", "full"}) {
    SCOPED_TRACE(how);
    ScratchDir dir;
    VideoDisk disk(dir.path());
    if (!disk.mounted()) std::cerr << "no tmpfs here: a folder without write permission stands in\n";
    const std::string name = "保存失敗-" + how + ".mp4";
    const std::string clip = disk.file(name);
    const std::string vtt = disk.file("保存失敗-" + how + ".vtt");
    e2e::make_playable_clip(clip, 2.0);
    write_file(vtt, kOurs);
    const auto driven = e2e::start_editor({clip});
    auto& session = *driven;

    ASSERT_EQ(run_command(session, "add-cue"), true);
    e2e::wait_until([&] { return e2e::drafts_of(name).size() == 1; }, 30s, "the draft to be written");
    const std::string draft = read_file(e2e::drafts_of(name).front());
    if (how == "read-only") {
      disk.make_read_only();
    } else {
      disk.fill();
    }

    start_command(session, "save");
    const std::string said = wait_for_status(session, "保存できませんでした");
    EXPECT_NE(said.find(vtt), std::string::npos) << said;
    EXPECT_EQ(editor_state(session)["dirty"], true);
    EXPECT_EQ(read_file(vtt), kOurs);
    const auto drafts = e2e::drafts_of(name);
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(read_file(drafts.front()), draft);
    std::error_code error;
    EXPECT_FALSE(std::filesystem::exists(disk.file("保存失敗-" + how + "_listJ.txt"), error));
  }
}

}  // namespace

namespace {

// A video whose name is Shift_JIS bytes (an archive unpacked without its code
// page): the window shows the name readably, its subtitle file is read, and a
// save replaces that same file; no file is made under another name.
TEST(SavingE2E, AVideoNamedInShiftJisSavesToItsOwnFiles) {
  ScratchDir dir;
  const std::string stem = "\x93\xae\x89\xe6";  // 動画 in Shift_JIS
  const std::string clip = dir.file(stem + ".mp4");
  const std::string vtt = dir.file(stem + ".vtt");
  e2e::make_playable_clip(clip, 2.0);
  write_file(vtt, kOurs);
  // The driver takes the program's arguments as JSON text, which cannot hold
  // these bytes: a script hands the name over the way a file manager would.
  ScratchDir tools;
  const std::string starter = tools.file("start-with-the-video");
  test_support::write_script(starter, "exec '" + environment().program.string() + "' \"$@\" '" +
                                          dir.path().string() + "'/*.mp4");
  const auto driven = e2e::start_driven_program({}, starter);
  auto& session = *driven;
  session.wait_for("return window.mirelkaEditor !== undefined && document.getElementById('app').dataset.phase;",
                   [](const json& phase) { return phase == "ready"; }, 60s, "the editor to open the video");

  EXPECT_EQ(session.execute("return document.getElementById('file-name').textContent;"), "動画.mp4");
  json state = editor_state(session);
  ASSERT_EQ(state["cues"].size(), 1u) << state.dump();
  EXPECT_EQ(state["cues"][0]["text"], "最初の字幕");

  ASSERT_EQ(run_command(session, "add-cue"), true);
  ASSERT_EQ(run_command(session, "save"), true);
  EXPECT_NE(read_file(vtt), kOurs);
  EXPECT_NE(read_file(vtt).find("最初の字幕"), std::string::npos);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{stem + ".mp4", stem + ".vtt", stem + "_listJ.txt"}));
}

}  // namespace
