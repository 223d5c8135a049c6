#include "common/private_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::ScratchDir;
using test_support::write_file;

// Whether another open file description can take the folder's lock, as the
// cleanup of another process would try to.
bool lockable(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return taken;
}

TEST(PrivateFolder, IsMadeLockedAndPrivateAndRemovedWithItsFiles) {
  ScratchDir dir;
  const mode_t saved_mask = ::umask(0);  // the mode must not rely on the umask
  auto folder = PrivateFolder::create(dir.path().string(), "mirelka");
  ::umask(saved_mask);
  ASSERT_TRUE(folder) << std::strerror(folder.error());
  const fs::path path = folder->path();
  EXPECT_EQ(path.parent_path(), dir.path());
  EXPECT_TRUE(is_private_folder_name(path.filename().string(), "mirelka")) << path;
  struct stat status {};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_FALSE(lockable(path)) << "held locked while it is in use";
  EXPECT_EQ(remove_stale_private_folders(dir.path().string(), "mirelka"), 0);

  write_file((path / "signal-1-Ab12Cd.raw").string(), "samples");
  PrivateFolder moved = std::move(*folder);
  folder->remove();  // the moved-from object holds nothing
  EXPECT_TRUE(fs::exists(path / "signal-1-Ab12Cd.raw"));
  moved.remove();
  EXPECT_FALSE(fs::exists(path));
}

TEST(PrivateFolder, NamesFollowThePrefixAndSixLettersOrDigits) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"mirelka-Ab12Cd", true},   {"mirelka-000000", true},   {"mirelka-Ab12C", false},
      {"mirelka-Ab12Cde", false}, {"mirelka-Ab_2Cd", false},  {"Mirelka-Ab12Cd", false},
      {"xmirelka-Ab12Cd", false}, {"mirelka_Ab12Cd", false},  {"mirelka-part-Ab12Cd", false},
      {"mirelka-", false},        {"mirelka-あいう", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_private_folder_name(name, "mirelka"), expected) << name;
}

// Only an unlocked folder of this user with the whole name and no access
// for others is a leftover; everything that merely looks like one stays.
TEST(PrivateFolder, TheCleanupRemovesOnlyUnlockedFoldersOfThisUser) {
  ScratchDir dir;
  const auto in_dir = [&](const std::string& name) { return dir.file(name); };
  const std::vector<std::string> stale = {"mirelka-Stale1", "mirelka-Stale2"};
  for (const auto& name : stale) {
    fs::create_directory(in_dir(name));
    fs::permissions(in_dir(name), fs::perms::owner_all, fs::perm_options::replace);
  }
  write_file(in_dir("mirelka-Stale1/signal-3-Ab12Cd.raw"), "samples");
  write_file(in_dir("mirelka-Stale1/.hidden"), "x");

  std::set<std::string> kept = {"mirelka-Held01", "mirelka-Wide01", "mirelka-File01", "mirelka-Link01",
                                "mirelka-Nest01", "mirelka-Held0",  "mirelka-Other1", "mirelka-part-Ab12Cd",
                                "user-Stale1"};
  for (const auto& name : kept) {
    if (name == "mirelka-File01") {
      write_file(in_dir(name), "a file of that name");
    } else if (name == "mirelka-Link01") {
      fs::create_symlink(in_dir("user-Stale1"), in_dir(name));
    } else {
      fs::create_directory(in_dir(name));
      fs::permissions(in_dir(name), name == "mirelka-Wide01" ? fs::perms::all : fs::perms::owner_all,
                      fs::perm_options::replace);
    }
  }
  write_file(in_dir("mirelka-Nest01/inside"), "kept with its folder");
  fs::create_directory(in_dir("mirelka-Nest01/sub"));
  write_file(in_dir("user-Stale1/mine"), "the user's");
  // Another user's: only root can make one here; run as anyone else, that
  // folder is one of this user's leftovers like the stale ones.
  const bool other_user = ::geteuid() == 0;
  if (other_user) {
    ASSERT_EQ(::chown(in_dir("mirelka-Other1").c_str(), 65534, 65534), 0);
  }
  // Held through a description of its own, as another running program would.
  const int held = ::open(in_dir("mirelka-Held01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto live = PrivateFolder::create(dir.path().string(), "mirelka");
  ASSERT_TRUE(live);
  kept.insert(fs::path(live->path()).filename().string());

  const int expected_removed = other_user ? 2 : 3;
  if (!other_user) kept.erase("mirelka-Other1");
  EXPECT_EQ(remove_stale_private_folders(dir.path().string(), "mirelka"), expected_removed);
  EXPECT_EQ(names_in(dir.path()), kept);
  EXPECT_EQ(names_in(in_dir("mirelka-Nest01")), (std::set<std::string>{"inside", "sub"}));
  EXPECT_EQ(test_support::read_file(in_dir("user-Stale1/mine")), "the user's");
  ::close(held);
  // Once let go, the held one is a leftover too.
  EXPECT_EQ(remove_stale_private_folders(dir.path().string(), "mirelka"), 1);
  EXPECT_FALSE(fs::exists(in_dir("mirelka-Held01")));
}

// A program killed while it used its folder leaves it behind, unlocked:
// kept while that program runs, removed once it is gone.
TEST(PrivateFolder, TheFolderOfAKilledProcessIsALeftover) {
  ScratchDir dir;
  test_support::ChildUntilKilled child([&] {
    auto made = PrivateFolder::create(dir.path().string(), "mirelka");
    if (!made) throw std::runtime_error("no folder");
    // Kept for the child's life, which ends by SIGKILL.
    const auto* folder = new PrivateFolder(std::move(*made));
    write_file(folder->path() + "/signal-1-Ab12Cd.raw", "samples");
  });
  ASSERT_TRUE(child.ready());
  const auto names = names_in(dir.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(remove_stale_private_folders(dir.path().string(), "mirelka"), 0);
  EXPECT_EQ(names_in(dir.path()), names);
  child.kill();
  EXPECT_EQ(remove_stale_private_folders(dir.path().string(), "mirelka"), 1);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
