// What a save checks before it replaces the user's files: another program's
// change since the file was read, symbolic links, a list file that must
// follow a document without cues, and subtitle files too large to read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "bridge/file_stamp.h"
#include "bridge/subtitle_files.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    files[name] = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string() : read_file(entry.path().string());
  }
  return files;
}

json save_of(const ScratchDir& dir, const std::string& content, const std::string& list) {
  return {{"vtt_path", dir.file("a.vtt")},
          {"content", content},
          {"listj_path", dir.file("a_listJ.txt")},
          {"listj_content", list}};
}

FileStamp stamp_now(const std::string& path) {
  auto stamp = current_stamp(path, kMaxSubtitleBytes);
  EXPECT_TRUE(stamp) << (stamp ? "" : stamp.error());
  return stamp ? *stamp : FileStamp{};
}

TEST(FileStamp, SameContentIgnoresTheTimeAlone) {
  ScratchDir dir;
  const auto path = dir.file("a.vtt");
  EXPECT_FALSE(stamp_now(path).exists);
  write_file(path, "WEBVTT\n");
  const FileStamp first = stamp_now(path);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first.size, 7u);
  EXPECT_EQ(first.sha256.size(), 64u);

  // Touched, not changed.
  const timespec times[2] = {{0, UTIME_NOW}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const FileStamp touched = stamp_now(path);
  EXPECT_NE(touched.modified_ns, first.modified_ns);
  EXPECT_TRUE(same_content(first, touched));

  // Same size, other bytes.
  write_file(path, "WEBVTX\n");
  EXPECT_FALSE(same_content(first, stamp_now(path)));
  EXPECT_FALSE(same_content(first, FileStamp{}));

  // Through JSON and back, as the page hands it over.
  const auto back = stamp_from_json(json::parse(stamp_to_json(first).dump()));
  ASSERT_TRUE(back);
  EXPECT_TRUE(same_content(*back, first));
  EXPECT_EQ(back->modified_ns, first.modified_ns);
  for (const json& bad : {json(nullptr), json("x"), json{{"exists", 1}}, json{{"exists", true}, {"size", -1}}}) {
    EXPECT_FALSE(stamp_from_json(bad)) << bad.dump();
  }
}

// Another program changed, created or removed the subtitle file after the
// page read it: nothing is written and the reply asks; told to overwrite, the
// save goes ahead; a file touched but unchanged is no change.
TEST(SaveVttFiles, AFileChangedSinceItWasReadIsNotReplacedWithoutBeingTold) {
  struct Case {
    std::string name;
    std::optional<std::string> when_read;                    // the file's content when read, or no file
    std::function<void(const std::string& path)> meanwhile;  // what another program does
    bool asks;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"changed", "WEBVTT\n\nold\n", [](const std::string& p) { write_file(p, "WEBVTT\n\ntheirs\n"); }, true,
       "別のプログラムで変更されています"},
      {"created", std::nullopt, [](const std::string& p) { write_file(p, "WEBVTT\n\ntheirs\n"); }, true,
       "作られています"},
      {"removed", "WEBVTT\n\nold\n", [](const std::string& p) { fs::remove(p); }, true, "削除されています"},
      {"touched only", "WEBVTT\n\nold\n",
       [](const std::string& p) {
         const timespec times[2] = {{0, UTIME_NOW}, {12345, 0}};
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       false, ""},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    ScratchDir dir;
    const auto vtt = dir.file("a.vtt");
    if (test_case.when_read) write_file(vtt, *test_case.when_read);
    write_file(dir.file("a_listJ.txt"), "old list\n");
    const FileStamp read = stamp_now(vtt);
    test_case.meanwhile(vtt);
    const auto before = files_in(dir.path());

    json payload = save_of(dir, "WEBVTT\n\nmine\n", "mine list\n");
    payload["vtt_expected"] = stamp_to_json(read);
    const auto reply = save_vtt_files(payload);
    if (!test_case.asks) {
      EXPECT_EQ(reply["success"], true) << reply.dump();
      EXPECT_EQ(read_file(vtt), "WEBVTT\n\nmine\n");
      continue;
    }
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["question"], "changed");
    EXPECT_NE(reply["error"].get<std::string>().find(vtt), std::string::npos) << reply.dump();
    EXPECT_NE(reply["error"].get<std::string>().find(test_case.says), std::string::npos) << reply.dump();
    EXPECT_EQ(reply["disk_stamp"]["exists"], fs::exists(vtt));
    EXPECT_EQ(files_in(dir.path()), before);

    payload["overwrite_changed"] = true;
    const auto forced = save_vtt_files(payload);
    ASSERT_EQ(forced["success"], true) << forced.dump();
    EXPECT_EQ(read_file(vtt), "WEBVTT\n\nmine\n");
    EXPECT_EQ(read_file(dir.file("a_listJ.txt")), "mine list\n");
    // The new stamp describes what was written: the next save checks against it.
    const auto written = stamp_from_json(forced["vtt_stamp"]);
    ASSERT_TRUE(written);
    EXPECT_TRUE(same_content(*written, stamp_now(vtt)));
  }
}

// A name that is a symbolic link is written through only when the user
// agreed: the reply names the link and where it leads, and nothing changes.
TEST(SaveVttFiles, SymbolicLinksAreWrittenThroughOnlyWhenAllowed) {
  for (const char* link_name : {"a.vtt", "a_listJ.txt"}) {
    SCOPED_TRACE(link_name);
    ScratchDir dir;
    fs::create_directory(dir.file("elsewhere"));
    const auto target = dir.file("elsewhere/real.txt");
    write_file(target, "their file\n");
    fs::create_symlink(target, dir.file(link_name));
    const auto before = files_in(dir.path());
    const auto before_target = read_file(target);

    json payload = save_of(dir, "WEBVTT\n\nmine\n", "mine list\n");
    const auto reply = save_vtt_files(payload);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["question"], "links");
    EXPECT_EQ(reply["links"], json::parse(json::array({{{"path", dir.file(link_name)}, {"target", target}}}).dump()));
    EXPECT_NE(reply["error"].get<std::string>().find(target), std::string::npos);
    EXPECT_EQ(files_in(dir.path()), before);
    EXPECT_EQ(read_file(target), before_target);

    payload["allow_links"] = true;
    ASSERT_EQ(save_vtt_files(payload)["success"], true);
    EXPECT_TRUE(fs::is_symlink(dir.file(link_name)));
    EXPECT_EQ(read_file(target), std::string(link_name) == std::string("a.vtt") ? "WEBVTT\n\nmine\n" : "mine list\n");
  }
}

// A document without cues has an empty list: the list file must not keep
// the cues of the document before. A list text that is not given at all
// still leaves the list file alone.
TEST(SaveVttFiles, AnEmptyListIsWrittenWithTheSubtitleFile) {
  ScratchDir dir;
  write_file(dir.file("a_listJ.txt"), "1\t00:00:01.000\t00:00:02.000\told\n");
  ASSERT_EQ(save_vtt_files(save_of(dir, "WEBVTT\n", ""))["success"], true);
  EXPECT_EQ(read_file(dir.file("a.vtt")), "WEBVTT\n");
  EXPECT_EQ(read_file(dir.file("a_listJ.txt")), "");

  write_file(dir.file("a_listJ.txt"), "kept\n");
  json without_list = save_of(dir, "WEBVTT\n", "");
  without_list.erase("listj_content");
  ASSERT_EQ(save_vtt_files(without_list)["success"], true);
  EXPECT_EQ(read_file(dir.file("a_listJ.txt")), "kept\n");

  // Nothing but an empty list is no save of the list either.
  json list_only = save_of(dir, "", "");
  ASSERT_EQ(save_vtt_files(list_only)["success"], true);
  EXPECT_EQ(read_file(dir.file("a_listJ.txt")), "kept\n");
}

TEST(SaveVttFiles, MalformedCheckMembersWriteNothing) {
  for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{
           {"allow_links", "yes"}, {"overwrite_changed", 1}, {"vtt_expected", "abc"}}) {
    ScratchDir dir;
    json payload = save_of(dir, "WEBVTT\n", "x\n");
    payload[key] = value;
    const auto reply = save_vtt_files(payload);
    EXPECT_EQ(reply["success"], false) << key;
    EXPECT_NE(reply["error"].get<std::string>().find(key), std::string::npos) << reply.dump();
    EXPECT_TRUE(fs::is_empty(dir.path())) << key;
  }
}

// A file far larger than any subtitle file is refused with its size, before
// it is read (a sparse file: its size costs no disk).
TEST(ReadVttFileText, ATooLargeFileIsRefusedWithItsSize) {
  ScratchDir dir;
  const auto path = dir.file("huge.vtt");
  write_file(path, "WEBVTT\n");
  fs::resize_file(path, 60'000'000);
  const auto read = read_vtt_file_text(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().description,
            "ファイルが大きすぎるため読み込みません: " + path + " (60.0 MB、上限 50.0 MB)");
  EXPECT_FALSE(read.error().stamp);
  fs::resize_file(path, kMaxSubtitleBytes + 1);
  EXPECT_FALSE(read_vtt_file_text(path));

  fs::resize_file(path, kMaxSubtitleBytes);
  const auto at_limit = read_vtt_file_text(path);
  // Zeros are valid UTF-8: the largest file allowed is read.
  ASSERT_TRUE(at_limit) << at_limit.error().description;
  EXPECT_EQ(at_limit->stamp.size, kMaxSubtitleBytes);
}

TEST(ReadVttFileText, TextThatIsNotUtf8StillHasItsStamp) {
  ScratchDir dir;
  const auto path = dir.file("sjis.vtt");
  write_file(path, "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n\x82\xB1\x82\xF1\n");
  const auto read = read_vtt_file_text(path);
  ASSERT_FALSE(read);
  ASSERT_TRUE(read.error().stamp);
  EXPECT_TRUE(same_content(*read.error().stamp, stamp_now(path)));
}

}  // namespace

namespace {

// Something named like the subtitle file that is no subtitle file: it is
// refused with a Japanese reason when read, and a save leaves it as it was.
TEST(SubtitleFileThatIsNotOne, IsRefusedAndLeftAsItWas) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string read_reason;  // part of the reading's description
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "通常のファイルではありません"},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, "Is a directory"},
      // A device of its own needs root (mknod); a link to one reaches the same file.
      {"a device",
       [](const std::string& p) {
         if (::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) fs::create_symlink("/dev/null", p);
       },
       "通常のファイルではありません"},
      {"a 60 MB file",
       [](const std::string& p) {
         write_file(p, "WEBVTT\n");
         fs::resize_file(p, 60'000'000);
       },
       "大きすぎる"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    ScratchDir dir;
    const auto vtt = dir.file("a.vtt");
    test_case.make(vtt);
    const auto kind_before = fs::symlink_status(vtt).type();
    const auto read = read_vtt_file_text(vtt);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().description.find(test_case.read_reason), std::string::npos) << read.error().description;

    json payload = save_of(dir, "WEBVTT\n\nmine\n", "mine list\n");
    payload["allow_links"] = true;
    const auto reply = save_vtt_files(payload);
    if (test_case.name == "a 60 MB file") {
      // A regular file, only too large to read: the page asks before the
      // save replaces such a file, and then it may.
      EXPECT_EQ(reply["success"], true) << reply.dump();
      continue;
    }
    EXPECT_EQ(reply["success"], false);
    EXPECT_NE(reply["error"].get<std::string>().find("に保存できません"), std::string::npos) << reply.dump();
    EXPECT_EQ(fs::symlink_status(vtt).type(), kind_before);
    EXPECT_FALSE(fs::exists(dir.file("a_listJ.txt")));
  }
}

}  // namespace
