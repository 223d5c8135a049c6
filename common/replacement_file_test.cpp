#include "common/replacement_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <tuple>

#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::ScratchDir;
using test_support::write_file;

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

TEST(ReplacementFile, AnyTargetsTemporaryIsKnownByTheWholePattern) {
  const std::vector<std::tuple<std::string, TemporaryStyle, bool>> cases = {
      {"clip_mixed.mirelka-part-Ab12Cd.mp4", TemporaryStyle::visible, true},
      {"clip.mirelka-part-Ab12Cd", TemporaryStyle::visible, true},           // a target without extension
      {".mkv.mirelka-part-000000", TemporaryStyle::visible, true},
      {"a.mirelka-part-x.mirelka-part-Ab12Cd.mp4", TemporaryStyle::visible, true},  // the marker in the target's name
      {"a.mirelka-part-Ab12Cd.mirelka-part-", TemporaryStyle::visible, true},  // ... or as its extension
      {"clip.mirelka-part-Ab12C.mp4", TemporaryStyle::visible, false},       // five characters
      {"clip.mirelka-part-Ab12Cde.mp4", TemporaryStyle::visible, false},     // seven
      {"clip.mirelka-part-Ab-2Cd.mp4", TemporaryStyle::visible, false},
      {".mirelka-part-Ab12Cd.mp4", TemporaryStyle::visible, false},          // no target name before it
      {"clip.mirelka-part-Ab12Cd.tar.mp4", TemporaryStyle::visible, false},  // an extension is one part
      {"clip.mirelka-old-Ab12Cd.mp4", TemporaryStyle::visible, false},
      {"clip_mixed.mp4", TemporaryStyle::visible, false},
      {".clip.vtt.mirelka-Ab12Cd", TemporaryStyle::hidden, true},
      {"..hidden.mirelka-Ab12Cd", TemporaryStyle::hidden, true},
      {".clip.vtt.mirelka-Ab12C", TemporaryStyle::hidden, false},
      {"clip.vtt.mirelka-Ab12Cd", TemporaryStyle::hidden, false},            // not hidden
      {".mirelka-Ab12Cd", TemporaryStyle::hidden, false},                     // no target name
      {".clip.vtt.mirelka-Ab12Cd.bak", TemporaryStyle::hidden, false},
      {"clip.mirelka-part-Ab12Cd.mp4", TemporaryStyle::hidden, false},
  };
  for (const auto& [name, style, expected] : cases) EXPECT_EQ(is_any_temporary_name(name, style), expected) << name;
  // Every name a replacement makes is known.
  ScratchDir dir;
  const std::vector<std::string> targets = {"clip_mixed.mp4", "no extension", kana(80) + ".mp4", "x." + std::string(40, 'e')};
  for (const auto& target : targets) {
    for (const auto style : {TemporaryStyle::visible, TemporaryStyle::hidden}) {
      auto file = ReplacementFile::create(dir.file(target), style);
      ASSERT_TRUE(file);
      EXPECT_TRUE(is_any_temporary_name(name_of(file->path()), style)) << file->path();
    }
  }
}

// What killed runs left in a folder, for any target and in either style, is
// removed; what is held, what another user owns and what only looks alike
// stays, and no other folder is read.
TEST(ReplacementFile, LeftoversOfEveryTargetInAFolderAreRemoved) {
  ScratchDir dir;
  const std::vector<std::string> leftovers = {"clip_mixed.mirelka-part-Ab12Cd.mp4", "chosen.mirelka-part-000000.mkv",
                                              ".clip.vtt.mirelka-Xy34Zw", ".clip_listJ.txt.mirelka-Qr56St"};
  std::set<std::string> kept = {
      "clip.mp4",
      "clip_mixed.mp4",
      "held.mirelka-part-Held99.mp4",   // an export in progress
      "other.mirelka-part-Other1.mp4",  // another user's (when the test can make one)
      "clip.mirelka-part-Ab12C.mp4",    // five characters
      "clip.mirelka-old-Ab12Cd.mp4",
      ".clip.vtt.mirelka-Link00",       // a symbolic link
      "sub",
  };
  for (const auto& name : leftovers) write_file(dir.file(name), "half");
  for (const auto& name : kept) {
    if (name == "sub") {
      fs::create_directory(dir.file(name));
    } else if (name.ends_with("Link00")) {
      fs::create_symlink("clip.mp4", dir.path() / name);
    } else {
      write_file(dir.file(name), "keep");
    }
  }
  write_file(dir.file("sub/deeper.mirelka-part-Ab12Cd.mp4"), "another folder's");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.file("other.mirelka-part-Other1.mp4").c_str(), 65534, 65534), 0);
  } else {
    kept.erase("other.mirelka-part-Other1.mp4");
    std::filesystem::remove(dir.file("other.mirelka-part-Other1.mp4"));
  }
  const int held = ::open(dir.file("held.mirelka-part-Held99.mp4").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto live = ReplacementFile::create(dir.file("live.mp4"), TemporaryStyle::visible);
  ASSERT_TRUE(live);
  kept.insert(name_of(live->path()));

  EXPECT_EQ(remove_leftover_temporaries_in(dir.path().string()), 4);
  EXPECT_EQ(names_in(dir.path()), kept);
  EXPECT_EQ(names_in(dir.file("sub")), std::set<std::string>{"deeper.mirelka-part-Ab12Cd.mp4"});
  ::close(held);
}

TEST(ReplacementFile, ACommitThatMustNotReplaceLeavesWhatIsThere) {
  ScratchDir dir;
  {
    auto file = ReplacementFile::create(dir.file("new.mp4"), TemporaryStyle::visible);
    ASSERT_TRUE(file);
    ASSERT_EQ(::write(file->fd(), "new", 3), 3);
    EXPECT_EQ(file->commit(ReplacementFile::Overwrite::refused), 0);
  }
  EXPECT_EQ(test_support::read_file(dir.file("new.mp4")), "new");
  // Anything at the name, a link to nothing included, stays as it is.
  write_file(dir.file("there.mp4"), "the user's");
  fs::create_symlink(dir.file("nowhere.mp4"), dir.file("dangling.mp4"));
  for (const auto* name : {"there.mp4", "dangling.mp4"}) {
    auto file = ReplacementFile::create(dir.file(name), TemporaryStyle::visible);
    ASSERT_TRUE(file);
    ASSERT_EQ(::write(file->fd(), "new", 3), 3);
    EXPECT_EQ(file->commit(ReplacementFile::Overwrite::refused), EEXIST) << name;
  }
  EXPECT_EQ(test_support::read_file(dir.file("there.mp4")), "the user's");
  EXPECT_TRUE(fs::is_symlink(dir.file("dangling.mp4")));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"dangling.mp4", "new.mp4", "there.mp4"}));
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
