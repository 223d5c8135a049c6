/*
 * Keeps the decoded sound of the latest video on disk and deletes what a later one replaces.
 * begin_next drops the kept signal and hands out a Pending with a new generation number; the
 * Pending creates the files and owns them until one of its keep methods passes them to publish.
 * publish accepts them only while that generation is still the latest and the store is open, and
 * deletes them otherwise. The record methods and drop_levels then update the kept signal, and one
 * mutex guards the shared state throughout.
 */
#include "media/signal_store.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Used both to create the folder and to find stale ones, so the two stay in step.
constexpr char kFolderPrefix[] = "mirelka";
constexpr char kRawSuffix[] = ".raw";

std::string parent_or_temporary(const std::string& parent) { return parent.empty() ? g_get_tmp_dir() : parent; }

void remove_file(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

void remove_files(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) remove_file(path);
}

// "<raw file without .raw>.level<k>": the random part of the raw file's name
// makes it unique, and the folder is this process's own.
std::string level_path_for(const std::string& raw_path, std::size_t level) {
  // The 4 is the length of kRawSuffix: "signal-3-ab12cd.raw" gives "signal-3-ab12cd.level0".
  const std::string stem = raw_path.ends_with(kRawSuffix) ? raw_path.substr(0, raw_path.size() - 4) : raw_path;
  return stem + ".level" + std::to_string(level);
}

}  // namespace

SignalStore::SignalStore(std::string parent) : parent_(parent_or_temporary(parent)) {}

SignalStore::~SignalStore() { remove_all(); }

SignalStore::Pending::Pending(Pending&& other) noexcept
    : store_(other.store_),
      generation_(other.generation_),
      raw_path_(std::move(other.raw_path_)),
      level_paths_(std::move(other.level_paths_)) {
  // A moved-from string may still hold its text, so the paths are cleared; otherwise the old
  // object's destructor could delete files that now belong to the new one.
  other.store_ = nullptr;
  other.raw_path_.clear();
  other.level_paths_.clear();
}

// Deletes whatever was not handed over. The keep methods empty the paths first, so nothing
// published is touched.
SignalStore::Pending::~Pending() {
  remove_file(raw_path_);
  remove_files(level_paths_);
}

std::expected<std::string, std::string> SignalStore::Pending::create_file() {
  auto created = store_->create_file_locked(generation_);
  if (created) raw_path_ = *created;
  return created;
}

std::expected<std::vector<std::string>, std::string> SignalStore::Pending::create_level_files(std::size_t count) {
  // The level names are derived from the raw file's name, so create_file has to succeed first.
  if (raw_path_.empty()) return std::unexpected("音声データのファイルがまだありません。");
  std::vector<std::string> created;
  for (std::size_t level = 0; level < count; ++level) {
    const std::string path = level_path_for(raw_path_, level);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Read before remove_files, whose unlink calls can change errno.
      const std::string reason = std::strerror(errno);
      remove_files(created);
      return std::unexpected("波形の段階ファイルを作成できません (" + path + "): " + reason);
    }
    ::close(fd);
    created.push_back(path);
  }
  // Set only when all files exist; after a failure none of them is left, and the raw file stays.
  level_paths_ = created;
  return created;
}

void SignalStore::Pending::keep_file() {
  remove_files(std::exchange(level_paths_, {}));
  Signal whole;
  whole.raw_path = std::exchange(raw_path_, std::string());
  store_->publish(generation_, std::move(whole));
}

// Publishes a signal without files. find then gives an empty path, which differs from the nullopt
// it gives while nothing has been published.
void SignalStore::Pending::keep_empty() {
  remove_file(std::exchange(raw_path_, std::string()));
  remove_files(std::exchange(level_paths_, {}));
  store_->publish(generation_, Signal{});
}

// While ended is false, record_decoded and record_end can still move the count. When this returns
// false the files are already deleted, so the paths given out earlier lead nowhere.
bool SignalStore::Pending::keep_growing() {
  Signal growing;
  growing.raw_path = std::exchange(raw_path_, std::string());
  growing.level_paths = std::exchange(level_paths_, {});
  growing.decoded_samples = 0;
  growing.ended = false;
  return store_->publish(generation_, std::move(growing));
}

SignalStore::Pending SignalStore::begin_next() {
  std::lock_guard lock(mutex_);
  // A reader that already has one of these files open can go on reading it after the unlink.
  if (kept_) {
    remove_file(kept_->raw_path);
    remove_files(kept_->level_paths);
  }
  kept_.reset();
  // From here on, an older Pending fails the check in publish. The Pending points back to this
  // store, which must outlive its use.
  return Pending(*this, ++latest_);
}

// Takes the mutex itself. The generation is not checked: a Pending overtaken by a later video
// still gets its file, and publish or its destructor removes it.
std::expected<std::string, std::string> SignalStore::create_file_locked(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected("音声データの保存場所は片付け済みです。");
  if (!folder_) {
    auto made = PrivateFolder::create(parent_, kFolderPrefix);
    if (!made) return std::unexpected(std::string("一時フォルダーを作成できません: ") + std::strerror(made.error()));
    folder_ = std::move(*made);
  }
  // The generation in the name: a name is never used twice in a run, so a
  // request that looked up an earlier generation cannot open a later file.
  std::string path = folder_->path() + "/signal-" + std::to_string(generation) + "-XXXXXX" + kRawSuffix;
  // Replaces the XXXXXX in place, so path holds the real name afterwards.
  const int fd = g_mkstemp_full(path.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected("一時ファイルを作成できません (" + path + "): " + std::strerror(errno));
  }
  ::close(fd);
  return path;
}

// Takes over the files either way. The check and the store share one lock, so begin_next cannot
// slip in between: if 4 is begun while 3 decodes, publishing 3 deletes its files.
bool SignalStore::publish(std::uint64_t generation, Signal signal) {
  std::lock_guard lock(mutex_);
  if (generation != latest_ || closed_) {
    // A later video was opened meanwhile.
    remove_file(signal.raw_path);
    remove_files(signal.level_paths);
    return false;
  }
  kept_ = std::move(signal);
  return true;
}

std::optional<std::string> SignalStore::find(std::uint64_t generation) const {
  auto signal = find_signal(generation);
  if (!signal) return std::nullopt;
  return std::move(signal->raw_path);
}

// Returns a copy, a snapshot whose files may be deleted as soon as a later video begins.
std::optional<SignalStore::Signal> SignalStore::find_signal(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  if (generation == 0 || generation != latest_) return std::nullopt;
  return kept_;
}

// The answer can be out of date once the lock is released, so publish checks again for itself.
bool SignalStore::is_latest(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return generation == latest_ && !closed_;
}

// Takes the running total, not an increment. Reports from an overtaken decode, or after
// record_end, are ignored.
void SignalStore::record_decoded(std::uint64_t generation, std::uint64_t samples) {
  std::lock_guard lock(mutex_);
  if (generation != latest_ || !kept_ || !kept_->decoded_samples || kept_->ended) return;
  kept_->decoded_samples = samples;
}

void SignalStore::record_end(std::uint64_t generation, std::uint64_t samples) {
  std::lock_guard lock(mutex_);
  if (generation != latest_ || !kept_ || !kept_->decoded_samples || kept_->ended) return;
  kept_->decoded_samples = samples;
  kept_->ended = true;
}

// Removes the level files but leaves the raw file and its count, so later lookups find the signal
// without levels.
void SignalStore::drop_levels(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != latest_ || !kept_) return;
  remove_files(std::exchange(kept_->level_paths, {}));
}

std::string SignalStore::folder() const {
  std::lock_guard lock(mutex_);
  return folder_ ? folder_->path() : std::string();
}

void SignalStore::remove_all() {
  std::lock_guard lock(mutex_);
  // Never set back: from now on create_file_locked refuses and publish deletes what it is given.
  // The destructor may run this a second time without effect.
  closed_ = true;
  kept_.reset();
  folder_.reset();
}

int SignalStore::remove_stale_folders(const std::string& parent) {
  return remove_stale_private_folders(parent_or_temporary(parent), kFolderPrefix);
}
