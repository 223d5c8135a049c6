#include "media/signal_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <vector>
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

TEST(SignalStore, AGrowingSignalIsReadableAsFarAsRecorded) {
  SignalStore store;
  auto pending = store.begin_next();
  EXPECT_FALSE(pending.create_level_files(3)) << "levels need the raw file first";
  const std::string raw = pending.create_file().value_or("");
  const auto levels = pending.create_level_files(3);
  ASSERT_TRUE(levels) << levels.error();
  ASSERT_EQ(levels->size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(std::filesystem::path((*levels)[k]).parent_path(), store.folder());
    EXPECT_TRUE((*levels)[k].ends_with(".level" + std::to_string(k))) << (*levels)[k];
    EXPECT_EQ(mode_of((*levels)[k]), 0600u);
  }
  EXPECT_EQ(store.find_signal(1), std::nullopt);
  ASSERT_TRUE(pending.keep_growing());
  const auto read = [&] { return store.find_signal(1).value_or(SignalStore::Signal{}); };
  struct Step {
    std::string name;
    std::function<void()> change;
    std::uint64_t samples;
    bool ended;
  };
  const std::vector<Step> steps = {
      {"kept", [] {}, 0, false},
      {"decoded", [&] { store.record_decoded(1, 100); }, 100, false},
      {"an earlier generation's record is ignored", [&] { store.record_decoded(0, 5); }, 100, false},
      {"ended", [&] { store.record_end(1, 120); }, 120, true},
      {"nothing changes after the end", [&] { store.record_decoded(1, 130); }, 120, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const auto signal = read();
    EXPECT_EQ(signal.raw_path, raw);
    EXPECT_EQ(signal.level_paths, *levels);
    EXPECT_EQ(signal.decoded_samples, step.samples);
    EXPECT_EQ(signal.ended, step.ended);
  }
  EXPECT_EQ(store.find(1), raw);

  store.drop_levels(1);
  EXPECT_EQ(read().level_paths, std::vector<std::string>{});
  for (const auto& level : *levels) EXPECT_FALSE(exists(level));
  EXPECT_TRUE(exists(raw));

  // The next video removes the raw file and the levels of the one before.
  auto second = store.begin_next();
  EXPECT_FALSE(exists(raw));
  const std::string second_raw = second.create_file().value_or("");
  const auto second_levels = second.create_level_files(3).value_or(std::vector<std::string>{});
  ASSERT_EQ(second_levels.size(), 3u);
  ASSERT_TRUE(second.keep_growing());
  auto third = store.begin_next();
  for (const auto& path : second_levels) EXPECT_FALSE(exists(path));
  EXPECT_FALSE(exists(second_raw));

  // Superseded before it was kept: nothing is kept and its files go.
  const std::string third_raw = third.create_file().value_or("");
  const auto third_levels = third.create_level_files(3).value_or(std::vector<std::string>{});
  auto fourth = store.begin_next();
  EXPECT_FALSE(third.keep_growing());
  EXPECT_FALSE(store.is_latest(3));
  EXPECT_TRUE(store.is_latest(4));
  EXPECT_EQ(store.find_signal(3), std::nullopt);
  EXPECT_FALSE(exists(third_raw));
  for (const auto& path : third_levels) EXPECT_FALSE(exists(path));

  // Files of an open that ends without keeping them go with it.
  {
    ASSERT_TRUE(fourth.create_file());
    ASSERT_TRUE(fourth.create_level_files(3));
  }
  auto fifth = std::move(fourth);
  fifth.keep_empty();
  EXPECT_EQ(store.find_signal(4)->raw_path, "");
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
