#include "media/signal_store.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace {

void remove_file(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

SignalStore::~SignalStore() { remove_all(); }

SignalStore::Pending::Pending(Pending&& other) noexcept
    : store_(other.store_), generation_(other.generation_), raw_path_(std::move(other.raw_path_)) {
  other.store_ = nullptr;
  other.raw_path_.clear();
}

SignalStore::Pending::~Pending() { remove_file(raw_path_); }

std::expected<std::string, std::string> SignalStore::Pending::create_file() {
  auto created = store_->create_file_locked(generation_);
  if (created) raw_path_ = *created;
  return created;
}

void SignalStore::Pending::keep_file() {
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
  return Pending(*this, ++latest_);
}

std::expected<std::string, std::string> SignalStore::create_file_locked(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected("音声データの保存場所は片付け済みです。");
  if (folder_.empty()) {
    // mkdtemp: a fresh name, mode 0700 whatever the umask.
    GError* error = nullptr;
    gchar* made = g_dir_make_tmp("mirelka-XXXXXX", &error);
    if (made == nullptr) {
      std::string description = std::string("一時フォルダーを作成できません: ") + error->message;
      g_error_free(error);
      return std::unexpected(description);
    }
    folder_ = made;
    g_free(made);
  }
  // The generation in the name: a name is never used twice in a run, so a
  // request that looked up an earlier generation cannot open a later file.
  std::string path = folder_ + "/signal-" + std::to_string(generation) + "-XXXXXX.raw";
  const int fd = g_mkstemp_full(path.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected("一時ファイルを作成できません (" + path + "): " + std::strerror(errno));
  }
  ::close(fd);
  return path;
}

void SignalStore::publish(std::uint64_t generation, std::string raw_path) {
  std::lock_guard lock(mutex_);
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
  return folder_;
}

void SignalStore::remove_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  kept_.reset();
  if (folder_.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
  folder_.clear();
}
