#include "common/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/held_lock.h"

namespace {

constexpr std::size_t kRandomLength = 6;
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The names in the open folder `fd`, or nothing when it holds a folder
// (none of ours ever does: such a folder is left whole) or cannot be read.
std::optional<std::vector<std::string>> files_in(int fd) {
  const int listing = ::dup(fd);
  if (listing < 0) return std::nullopt;
  DIR* folder = ::fdopendir(listing);
  if (folder == nullptr) {
    ::close(listing);
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> names{std::in_place};
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(status.st_mode)) {
      names.reset();
      break;
    }
    names->push_back(name);
  }
  ::closedir(folder);
  return names;
}

// Removes the files in the open folder `fd`; true when it is empty then.
bool empty_folder(int fd) {
  const auto names = files_in(fd);
  if (!names) return false;
  bool emptied = true;
  for (const auto& name : *names) {
    if (::unlinkat(fd, name.c_str(), 0) != 0) emptied = false;
  }
  return emptied;
}

}  // namespace

bool is_private_folder_name(const std::string& name, const std::string& prefix) {
  const std::string begins = prefix + "-";
  if (name.size() != begins.size() + kRandomLength || !name.starts_with(begins)) return false;
  return std::string_view(name).substr(begins.size()).find_first_not_of(kLetters) == std::string_view::npos;
}

std::expected<PrivateFolder, int> PrivateFolder::create(const std::string& parent, const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // mkdtemp: a fresh name of letters and digits, mode 0700 whatever the umask.
    std::string path = parent + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) return std::unexpected(errno);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Removed at once by another process's cleanup, which found it unlocked.
    if (fd < 0) continue;
    if (!hold_new_entry(fd, path)) {
      ::close(fd);
      continue;
    }
    return PrivateFolder(fd, std::move(path));
  }
  return std::unexpected(EEXIST);
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    remove();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PrivateFolder::~PrivateFolder() { remove(); }

void PrivateFolder::remove() {
  if (fd_ < 0) return;
  // Removed while still locked, so that no cleanup sees it half gone.
  if (empty_folder(fd_)) ::rmdir(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

int remove_stale_private_folders(const std::string& parent, const std::string& prefix) {
  DIR* listing = ::opendir(parent.c_str());
  if (listing == nullptr) return 0;
  const int parent_fd = ::dirfd(listing);
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (!is_private_folder_name(name, prefix)) continue;
    struct stat named {};
    if (::fstatat(parent_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(named.st_mode) || named.st_uid != ::geteuid() || (named.st_mode & 077) != 0) continue;
    const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Locked: a run still using it. Everything is removed while the lock is held.
    if (lock_leftover(parent_fd, name, fd) && empty_folder(fd) &&
        ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(listing);
  return removed;
}
