#include "media/signal_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support.h"

namespace {

mode_t mode_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

TEST(SignalStore, PrivateFolderInTheTemporaryDirectoryRemovedByRemoveAll) {
  const mode_t saved_mask = ::umask(0);  // the modes must not rely on the umask
  SignalStore store;
  EXPECT_EQ(store.folder(), "");  // nothing made before a file is
  auto pending = store.begin_next();
  const auto raw = pending.create_file();
  ::umask(saved_mask);
  ASSERT_TRUE(raw) << raw.error();
  const std::filesystem::path folder = store.folder();
  EXPECT_EQ(folder.parent_path(), std::filesystem::temp_directory_path());
  EXPECT_TRUE(folder.filename().string().starts_with("mirelka-")) << folder;
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(std::filesystem::path(*raw).parent_path(), folder);
  EXPECT_TRUE(raw->ends_with(".raw")) << *raw;
  EXPECT_EQ(mode_of(*raw), 0600u);
  EXPECT_EQ(std::filesystem::file_size(*raw), 0u);

  pending.keep_file();
  EXPECT_EQ(store.find(pending.generation()), *raw);
  store.remove_all();
  EXPECT_FALSE(exists(folder));
  EXPECT_EQ(store.find(pending.generation()), std::nullopt);

  // Nothing is made after the clean-up, even by a decode already under way.
  auto late = store.begin_next();
  EXPECT_FALSE(late.create_file());
  EXPECT_EQ(store.folder(), "");
  EXPECT_FALSE(exists(folder));
}

TEST(SignalStore, DestructorRemovesTheFolder) {
  std::string folder;
  {
    SignalStore store;
    auto pending = store.begin_next();
    ASSERT_TRUE(pending.create_file());
    pending.keep_file();
    folder = store.folder();
    ASSERT_TRUE(exists(folder));
  }
  EXPECT_FALSE(exists(folder));
}

TEST(SignalStore, OnlyTheLatestGenerationHasASignal) {
  SignalStore store;
  EXPECT_EQ(store.find(0), std::nullopt);
  EXPECT_EQ(store.find(1), std::nullopt);

  auto first = store.begin_next();
  EXPECT_EQ(first.generation(), 1u);
  const std::string first_raw = first.create_file().value_or("");
  EXPECT_EQ(store.find(1), std::nullopt);  // not decoded yet
  first.keep_file();
  EXPECT_EQ(store.find(1), first_raw);
  EXPECT_EQ(store.find(2), std::nullopt);

  // The next video, even the same one again, removes the kept file at once.
  auto second = store.begin_next();
  EXPECT_EQ(second.generation(), 2u);
  EXPECT_FALSE(exists(first_raw));
  EXPECT_EQ(store.find(1), std::nullopt);
  EXPECT_EQ(store.find(2), std::nullopt);
  const std::string second_raw = second.create_file().value_or("");
  ASSERT_NE(second_raw, "");
  EXPECT_NE(second_raw, first_raw);
  second.keep_empty();  // no sound after all: the file goes, the signal is empty
  EXPECT_FALSE(exists(second_raw));
  EXPECT_EQ(store.find(2), std::string());

  // Two opens under way: the earlier one finishing last keeps nothing.
  auto third = store.begin_next();
  auto fourth = store.begin_next();
  const std::string third_raw = third.create_file().value_or("");
  const std::string fourth_raw = fourth.create_file().value_or("");
  fourth.keep_file();
  third.keep_file();
  EXPECT_FALSE(exists(third_raw));
  EXPECT_EQ(store.find(3), std::nullopt);
  EXPECT_EQ(store.find(4), fourth_raw);
  EXPECT_TRUE(exists(fourth_raw));

  // An open that ends without keeping anything (it threw) leaves no file and
  // no signal.
  std::string abandoned_raw;
  {
    auto fifth = store.begin_next();
    abandoned_raw = fifth.create_file().value_or("");
    ASSERT_TRUE(exists(abandoned_raw));
  }
  EXPECT_FALSE(exists(abandoned_raw));
  EXPECT_FALSE(exists(fourth_raw));
  EXPECT_EQ(store.find(4), std::nullopt);
  EXPECT_EQ(store.find(5), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(store.folder()));
}

// The folder of a program that was killed stays behind with its decoded
// sound; the next start removes it, and never the folder of a store that is
// still in use.
TEST(SignalStore, OnlyTheFoldersOfKilledRunsAreRemoved) {
  test_support::ScratchDir dir;
  const std::string parent = dir.path().string();
  SignalStore live(parent);
  auto pending = live.begin_next();
  const auto live_raw = pending.create_file();
  ASSERT_TRUE(live_raw) << live_raw.error();
  pending.keep_file();
  EXPECT_EQ(std::filesystem::path(live.folder()).parent_path(), dir.path());

  std::string killed_folder;
  {
    test_support::ChildUntilKilled killed([&] {
      // Kept for the child's life, which ends by SIGKILL.
      auto* store = new SignalStore(parent);
      auto* decoding = new SignalStore::Pending(store->begin_next());
      if (!decoding->create_file()) throw std::runtime_error("no file");
    });
    ASSERT_TRUE(killed.ready());
    EXPECT_EQ(SignalStore::remove_stale_folders(parent), 0) << "both stores are in use";
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path() != live.folder()) killed_folder = entry.path().string();
    }
  }
  ASSERT_NE(killed_folder, "");
  EXPECT_FALSE(std::filesystem::is_empty(killed_folder)) << "the killed run's decoded sound";

  EXPECT_EQ(SignalStore::remove_stale_folders(parent), 1);
  EXPECT_FALSE(exists(killed_folder));
  EXPECT_TRUE(exists(*live_raw));
  EXPECT_EQ(live.find(pending.generation()), *live_raw);
  live.remove_all();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
