#include "common/replacement_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;
using test_support::write_file;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::string name_of(const std::string& path) { return fs::path(path).filename().string(); }

std::string kana(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "あ";
  return text;
}

TEST(ReplacementFile, TemporariesAreNamedAfterTheirTargetWithinTheLengthOfAName) {
  struct Case {
    std::string target_name;
    TemporaryStyle style;
    std::string begins, ends;  // of the temporary's name, around the six random characters
  };
  const std::vector<Case> cases = {
      {"clip.vtt", TemporaryStyle::hidden, ".clip.vtt.mirelka-", ""},
      {".hidden", TemporaryStyle::hidden, "..hidden.mirelka-", ""},
      {"clip_mixed.mp4", TemporaryStyle::visible, "clip_mixed.mirelka-part-", ".mp4"},
      {"out.tar.webm", TemporaryStyle::visible, "out.tar.mirelka-part-", ".webm"},
      {"no extension", TemporaryStyle::visible, "no extension.mirelka-part-", ""},
      {".mkv", TemporaryStyle::visible, ".mkv.mirelka-part-", ""},
      // A name with six X of its own keeps them: only the temporary's part is random.
      {"XXXXXX.XXXXXX", TemporaryStyle::visible, "XXXXXX.mirelka-part-", ".XXXXXX"},
      {"XXXXXX.vtt", TemporaryStyle::hidden, ".XXXXXX.vtt.mirelka-", ""},
      // 80 kana are 240 bytes: cut between characters so that the name fits.
      {kana(80) + ".vtt", TemporaryStyle::hidden, "." + kana(79) + ".mirelka-", ""},
      {kana(80) + ".mp4", TemporaryStyle::visible, kana(77) + ".mirelka-part-", ".mp4"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target_name);
    const std::string target = dir.file(c.target_name);
    auto file = ReplacementFile::create(target, c.style);
    ASSERT_TRUE(file) << std::strerror(file.error());
    const std::string name = name_of(file->path());
    EXPECT_EQ(file->target(), target);
    EXPECT_EQ(name.size(), c.begins.size() + 6 + c.ends.size()) << name;
    EXPECT_TRUE(name.starts_with(c.begins)) << name;
    EXPECT_TRUE(name.ends_with(c.ends)) << name;
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(is_temporary_name(name, c.target_name, c.style)) << name;
    EXPECT_TRUE(fs::is_regular_file(file->path()));
  }
  // Each went with its object, uncommitted.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Only an unlocked temporary of the same target, a regular file of this
// user, is a leftover; the user's own files that look alike, another
// target's temporaries and a replacement in progress stay.
TEST(ReplacementFile, TheNextReplacementRemovesOnlyLeftoversOfItsTarget) {
  ScratchDir dir;
  const std::vector<std::string> leftovers = {".a.vtt.mirelka-Ab12Cd", ".a.vtt.mirelka-000000"};
  const std::set<std::string> kept = {
      "a.vtt",
      ".a.vtt.mirelka-Held99",     // locked: a save in progress
      ".a.vtt.backup1",            // the user's
      ".a.vtt.mirelka-Ab12C",      // five characters
      ".a.vtt.mirelka-Ab12Cde",    // seven
      ".a.vtt.mirelka-Ab-2Cd",     // not a letter or digit
      ".b.vtt.mirelka-Ab12Cd",     // another file's
      "a.vtt.mirelka-Ab12Cd",      // not hidden
      ".a.vtt.mirelka-Link00",     // a symbolic link
      ".a.vtt.mirelka-Fold00",     // a folder
      "a.mirelka-part-Ab12Cd.vtt", // an export's name
  };
  for (const auto& name : leftovers) write_file(dir.file(name), "half");
  for (const auto& name : kept) {
    if (name.ends_with("Link00")) {
      fs::create_symlink("a.vtt", dir.path() / name);
    } else if (name.ends_with("Fold00")) {
      fs::create_directory(dir.path() / name);
    } else {
      write_file(dir.file(name), "keep");
    }
  }
  // Locked through a description of its own, as another process would hold it.
  const int held = ::open(dir.file(".a.vtt.mirelka-Held99").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(remove_leftover_temporaries(dir.file("a.vtt"), TemporaryStyle::hidden), 2);
  EXPECT_EQ(names_in(dir.path()), kept);
  ::close(held);

  // The visible style, through the creation of a replacement.
  write_file(dir.file("out.mirelka-part-Zz00zZ.mp4"), "half");
  write_file(dir.file("out.mirelka-part-Zz00zZ.mkv"), "another target's");
  {
    auto file = ReplacementFile::create(dir.file("out.mp4"), TemporaryStyle::visible);
    ASSERT_TRUE(file);
    auto expected = kept;
    expected.insert({".a.vtt.mirelka-Held99", "out.mirelka-part-Zz00zZ.mkv", name_of(file->path())});
    EXPECT_EQ(names_in(dir.path()), expected);
  }
}

TEST(ReplacementFile, CommitRenamesOverTheTargetAndAFailedCommitLeavesNothing) {
  ScratchDir dir;
  write_file(dir.file("a.txt"), "old");
  {
    auto file = ReplacementFile::create(dir.file("a.txt"), TemporaryStyle::hidden);
    ASSERT_TRUE(file);
    ASSERT_EQ(::write(file->fd(), "new", 3), 3);
    EXPECT_EQ(file->sync(), 0);
    EXPECT_EQ(file->commit(), 0);
  }
  EXPECT_EQ(test_support::read_file(dir.file("a.txt")), "new");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a.txt"});

  // A folder in the target's place: the rename fails.
  fs::create_directory(dir.file("folder"));
  write_file(dir.file("folder/inside"), "kept");
  auto file = ReplacementFile::create(dir.file("folder"), TemporaryStyle::hidden);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->commit(), EISDIR);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.txt", "folder"}));
  EXPECT_EQ(test_support::read_file(dir.file("folder/inside")), "kept");
}

}  // namespace
