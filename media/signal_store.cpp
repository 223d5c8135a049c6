/*
 * Hands out one temporary file per generation and remembers the path of the latest one. begin_next
 * gives a Pending, which owns its file until keep_file or keep_empty passes the outcome to
 * publish; publish takes it only while that generation is still the latest and the store is open.
 * The mutex guards the store's state, not a Pending's own path.
 */
#include "media/signal_store.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr char kFolderPrefix[] = "mirelka";

std::string parent_or_temporary(const std::string& parent) { return parent.empty() ? g_get_tmp_dir() : parent; }

void remove_file(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

SignalStore::SignalStore(std::string parent) : parent_(parent_or_temporary(parent)) {}

SignalStore::~SignalStore() { remove_all(); }

SignalStore::Pending::Pending(Pending&& other) noexcept
    : store_(other.store_), generation_(other.generation_), raw_path_(std::move(other.raw_path_)) {
  other.store_ = nullptr;
  // Otherwise the destructor of the moved-from object could delete the file that now belongs to
  // the new one.
  other.raw_path_.clear();
}

SignalStore::Pending::~Pending() { remove_file(raw_path_); }

std::expected<std::string, std::string> SignalStore::Pending::create_file() {
  auto created = store_->create_file_locked(generation_);
  if (created) raw_path_ = *created;
  return created;
}

void SignalStore::Pending::keep_file() {
  // Emptying raw_path_ hands the file over, so the destructor leaves it alone.
  store_->publish(generation_, std::exchange(raw_path_, std::string()));
}

void SignalStore::Pending::keep_empty() {
  remove_file(std::exchange(raw_path_, std::string()));
  store_->publish(generation_, std::string());
}

SignalStore::Pending SignalStore::begin_next() {
  std::lock_guard lock(mutex_);
  if (kept_) remove_file(*kept_);
  kept_.reset();
  // The first generation is 1, so 0 can mean that none has begun.
  return Pending(*this, ++latest_);
}

// Takes mutex_ itself, so the caller must not hold it.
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
  std::string path = folder_->path() + "/signal-" + std::to_string(generation) + "-XXXXXX.raw";
  // Replaces the XXXXXX in place, so `path` then holds the real name.
  const int fd = g_mkstemp_full(path.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected("一時ファイルを作成できません (" + path + "): " + std::strerror(errno));
  }
  ::close(fd);
  return path;
}

void SignalStore::publish(std::uint64_t generation, std::string raw_path) {
  std::lock_guard lock(mutex_);
  // With 3 and 4 both open, 3 finishing last fails this test and loses its file.
  if (generation != latest_ || closed_) {
    remove_file(raw_path);  // a later video was opened meanwhile
    return;
  }
  kept_ = std::move(raw_path);
}

std::optional<std::string> SignalStore::find(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  if (generation == 0 || generation != latest_) return std::nullopt;
  return kept_;
}

std::string SignalStore::folder() const {
  std::lock_guard lock(mutex_);
  return folder_ ? folder_->path() : std::string();
}

void SignalStore::remove_all() {
  std::lock_guard lock(mutex_);
  // Stays set, so a decode still under way can neither create nor publish a file.
  closed_ = true;
  kept_.reset();
  folder_.reset();
}

int SignalStore::remove_stale_folders(const std::string& parent) {
  return remove_stale_private_folders(parent_or_temporary(parent), kFolderPrefix);
}
