// The original of a converted subtitle file, kept once beside it on the first
// save: never replaced, and no save when it cannot be kept.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bridge/subtitle_sources_test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::ScratchDir;
using bridge_test::dumped;
using bridge_test::keys_of;
using bridge_test::logged;
using namespace subtitle_sources_test;

// ---------------------------------------------------------------- keep_original_as

// A save of the Shift_JIS WebVTT file as the page makes it after converting
// it: the stamp it was given, the original's encoding.
json converting_save(const std::string& vtt, const json& stamp, const json& keep = "shift_jis") {
  // The empty list path leaves the list file out of the save; tests that need it fill it in. The
  // new content differs from the Shift_JIS bytes, so a backup made too late would show.
  return {{"vtt_path", vtt},
          {"content", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n字幕\n"},
          {"listj_path", ""},
          {"listj_content", ""},
          {"vtt_expected", stamp},
          {"keep_original_as", keep}};
}

// The saves build on each other: each passes the stamp returned by the one before, since a stale
// stamp would make the bridge ask about a changed file instead of saving.
TEST_F(SubtitleSources, TheFirstSaveKeepsTheOriginalOnceAndNeverReplacesIt) {
  const std::string vtt = file("clip.vtt");
  const std::string backup = file("clip.vtt.shift_jis.bak");
  test_support::write_file(vtt, kSjisVtt);
  const auto [info, log] = logged([&] { return bridge_.get_video_info(); });

  auto saved = bridge_.save_vtt(converting_save(vtt, info["vtt_stamp"]));
  EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"success", "vtt_stamp", "backup_path"})) << dumped(saved);
  EXPECT_EQ(saved["backup_path"], backup);
  // The backup must match byte for byte what was handed to the page, not a version converted back
  // from text.
  EXPECT_EQ(test_support::read_file(backup), decoded(info["vtt_data"]));  // what the page decoded
  EXPECT_EQ(test_support::read_file(backup), kSjisVtt);
  EXPECT_EQ(test_support::read_file(vtt), converting_save(vtt, nullptr)["content"]);

  // A later save with the tag again: the backup is the first original still.
  const json later = converting_save(vtt, saved["vtt_stamp"]);
  // The file on disk now holds the converted text. Copying it again would overwrite the only copy
  // of the original bytes, so the existing backup is kept and merely named in the reply.
  saved = bridge_.save_vtt(later);
  EXPECT_EQ(saved["success"], true) << dumped(saved);
  EXPECT_EQ(saved["backup_path"], backup);
  EXPECT_EQ(test_support::read_file(backup), kSjisVtt);

  // Each tag names its own backup; none appears without the tag, or with no
  // file to keep.
  saved = bridge_.save_vtt(converting_save(vtt, saved["vtt_stamp"], "euc-jp"));
  EXPECT_EQ(saved["backup_path"], file("clip.vtt.euc-jp.bak"));
  json plain = converting_save(vtt, saved["vtt_stamp"]);
  plain.erase("keep_original_as");
  EXPECT_EQ(keys_of(bridge_.save_vtt(plain)), (std::vector<std::string>{"success", "vtt_stamp"}));
  // With the file gone, the stamp has to say that none exists for the save to go through. There is
  // nothing to keep, so the reply names no backup although a tag was sent.
  fs::remove(vtt);
  saved = bridge_.save_vtt(converting_save(vtt, json{{"exists", false}}, "utf-16le"));
  EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"success", "vtt_stamp"})) << dumped(saved);
  // The full listing also proves that no utf-16le backup was made and that no temporary was left
  // behind.
  EXPECT_EQ(test_support::names_in(dir_.path()),
            (std::set<std::string>{"clip.mp4", "clip.vtt", "clip.vtt.euc-jp.bak", "clip.vtt.shift_jis.bak", "ffprobe"}));
}

// A regular file already at the backup's name counts as the kept original, whatever it holds: the
// save goes on and reports it.
TEST_F(SubtitleSources, AnEarlierBackupIsLeftAsItIs) {
  const std::string vtt = file("clip.vtt");
  test_support::write_file(vtt, kSjisVtt);
  test_support::write_file(file("clip.vtt.shift_jis.bak"), "an older original");
  const auto [info, log] = logged([&] { return bridge_.get_video_info(); });
  const auto saved = bridge_.save_vtt(converting_save(vtt, info["vtt_stamp"]));
  EXPECT_EQ(saved["success"], true) << dumped(saved);
  EXPECT_EQ(saved["backup_path"], file("clip.vtt.shift_jis.bak"));
  EXPECT_EQ(test_support::read_file(file("clip.vtt.shift_jis.bak")), "an older original");
}

// The backup is a condition of the save: if it cannot be made, neither the subtitle file nor the
// list file may change.
TEST_F(SubtitleSources, NoBackupNoSave) {
  const std::string vtt = file("clip.vtt");
  const std::string backup = file("clip.vtt.shift_jis.bak");
  test_support::write_file(vtt, kSjisVtt);
  test_support::write_file(file("clip_listJ.txt"), "old list");
  // Read once for all cases. The stamp stays valid because each refused save leaves the file as it
  // was.
  const auto [info, log] = logged([&] { return bridge_.get_video_info(); });
  // Permissions do not stop root; what stands at the backup's name does.
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // None of the three is a regular file, so none can pass for an earlier backup. The dangling link
  // matters because a check that follows links would take its name for free.
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directory(backup); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(backup.c_str(), 0600), 0); }},
      {"a link to nothing", [&] { fs::create_symlink("gone", backup); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    json payload = converting_save(vtt, info["vtt_stamp"]);
    payload["listj_path"] = file("clip_listJ.txt");
    payload["listj_content"] = "new list";
    const auto saved = bridge_.save_vtt(payload);
    EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"success", "error"}));
    EXPECT_EQ(saved["error"],
              "元のファイルを " + backup + " に残せないため、保存を取りやめました。同じ名前で通常のファイルではないもの "
              "(フォルダーやリンク先のないリンクなど) があります。 字幕ファイルと一覧ファイルはどちらも元のままです。");
    EXPECT_EQ(test_support::read_file(vtt), kSjisVtt);
    EXPECT_EQ(test_support::read_file(file("clip_listJ.txt")), "old list");
    // The backup's name is in the list because the obstacle still stands there; beyond it, the
    // refused save left nothing new.
    EXPECT_EQ(test_support::names_in(dir_.path()),
              (std::set<std::string>{"clip.mp4", "clip.vtt", "clip.vtt.shift_jis.bak", "clip_listJ.txt", "ffprobe"}));
    // Removes the empty folder, the FIFO or the link itself, so the next case finds the name free.
    fs::remove(backup);
  }
}

TEST_F(SubtitleSources, AFileChangedSinceItWasReadIsAskedAboutNotBackedUp) {
  const std::string vtt = file("clip.vtt");
  const std::string backup = file("clip.vtt.shift_jis.bak");
  test_support::write_file(vtt, kSjisVtt);
  const auto [info, log] = logged([&] { return bridge_.get_video_info(); });
  // One more cue is added behind the page's back, so the stamp from the first read no longer fits
  // the file.
  const std::string changed = kSjisVtt + "\r\n00:00:03.000 --> 00:00:04.000\r\n" + kJimakuSjis + "\r\n";
  test_support::write_file(vtt, changed);

  const auto asked = bridge_.save_vtt(converting_save(vtt, info["vtt_stamp"]));
  EXPECT_EQ(asked["question"], "changed") << dumped(asked);
  // The question carries the hash of the file as it is now, not as it was read.
  EXPECT_EQ(asked["disk_stamp"]["sha256"], sha256_hex(changed));
  // No backup is made while the question is open, so one answered with no leaves nothing behind.
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(test_support::read_file(vtt), changed);

  // The user chose to replace the change: what is replaced is what is kept.
  json replace = converting_save(vtt, info["vtt_stamp"]);
  // The old stamp is sent again on purpose: the user's agreement, not a fresh stamp, lets the save
  // pass.
  replace["overwrite_changed"] = true;
  const auto saved = bridge_.save_vtt(replace);
  EXPECT_EQ(saved["backup_path"], backup) << dumped(saved);
  EXPECT_EQ(test_support::read_file(backup), changed);
}

// The tag becomes part of the backup's file name, so just the known spellings are accepted:
// another case, a short form, an empty text, a path or another type is refused, with the member
// named in the error.
TEST_F(SubtitleSources, AnUnknownEncodingTagIsRefusedBeforeWriting) {
  const std::string vtt = file("clip.vtt");
  test_support::write_file(vtt, kSjisVtt);
  const auto [info, log] = logged([&] { return bridge_.get_video_info(); });
  for (const json& tag : {json("sjis"), json("SHIFT_JIS"), json(""), json("../x"), json(42), json::array()}) {
    SCOPED_TRACE(tag.dump());
    const auto saved = bridge_.save_vtt(converting_save(vtt, info["vtt_stamp"], tag));
    EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"success", "error"}));
    EXPECT_NE(saved["error"].get<std::string>().find("keep_original_as"), std::string::npos) << dumped(saved);
  }
  EXPECT_EQ(test_support::read_file(vtt), kSjisVtt);
  // Checked after all the refusals: the file is unchanged and no backup or temporary appeared, so
  // the tag is examined before anything is written.
  EXPECT_EQ(test_support::names_in(dir_.path()), (std::set<std::string>{"clip.mp4", "clip.vtt", "ffprobe"}));
  // Null is no tag: a plain save.
  const auto saved = bridge_.save_vtt(converting_save(vtt, info["vtt_stamp"], nullptr));
  EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"success", "vtt_stamp"})) << dumped(saved);
}

}  // namespace
