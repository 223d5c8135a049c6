#include "common/replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>
#include <string_view>

#include "common/files.h"
#include "common/held_lock.h"

namespace {

constexpr std::size_t kLongestName = 255;  // bytes of one name on Linux file systems
constexpr std::size_t kRandomLength = 6;
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// An extension longer than this is no container's: it is kept in the stem.
constexpr std::size_t kLongestExtension = 32;

// The text cut to at most `bytes`, between UTF-8 characters so that the
// name stays readable.
std::string cut_between_characters(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

// What comes before and after the random part of a temporary's name.
struct NameParts {
  std::string prefix;
  std::string suffix;
};

NameParts temporary_name_parts(const std::string& target_name, TemporaryStyle style) {
  if (style == TemporaryStyle::hidden) {
    constexpr std::string_view marker = ".mirelka-";
    const auto kept = cut_between_characters(target_name, kLongestName - 1 - marker.size() - kRandomLength);
    return {"." + kept + std::string(marker), ""};
  }
  constexpr std::string_view marker = ".mirelka-part-";
  std::string stem = target_name;
  std::string extension;
  const auto dot = target_name.rfind('.');
  if (dot != std::string::npos && dot != 0 && target_name.size() - dot <= kLongestExtension) {
    stem = target_name.substr(0, dot);
    extension = target_name.substr(dot);
  }
  stem = cut_between_characters(stem, kLongestName - marker.size() - kRandomLength - extension.size());
  return {stem + std::string(marker), extension};
}

std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::expected<std::string, int> final_target(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {  // 40 hops, as the kernel allows
    struct stat status {};
    // A path that cannot be looked at is no link; writing reports why.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(length) >= target.size()) return std::unexpected(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(length));
    if (target.starts_with('/')) {
      path = target;
    } else {
      const auto slash = path.rfind('/');
      path = slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
  }
  return std::unexpected(ELOOP);
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  // Some file systems cannot sync a folder (EINVAL); the rename stands there.
  if (::fsync(fd) != 0 && errno != EINVAL) error = errno;
  ::close(fd);
  return error;
}

bool is_temporary_name(const std::string& name, const std::string& target_name, TemporaryStyle style) {
  const auto [prefix, suffix] = temporary_name_parts(target_name, style);
  if (name.size() != prefix.size() + kRandomLength + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view random = std::string_view(name).substr(prefix.size(), kRandomLength);
  return random.find_first_not_of(kLetters) == std::string_view::npos;
}

namespace {

// Removes the temporary `name` in the open folder if it is a leftover: a
// regular file of this user that nobody holds locked. True when removed.
bool remove_if_leftover(int folder_fd, const std::string& name) {
  struct stat named {};
  if (::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) return false;
  // The mode may have been copied from the target (a read-only file, say);
  // either way of opening is enough to take the lock.
  int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Locked: a replacement in progress, in this process or another. Not
  // lockable at all (a file system without locks): never taken for a
  // leftover. Removed while the lock is held, so that a writer that creates
  // a new temporary under a reused name is never hit.
  const bool removed = lock_leftover(folder_fd, name, fd) && ::unlinkat(folder_fd, name.c_str(), 0) == 0;
  ::close(fd);
  return removed;
}

// Calls `remove` with the folder's descriptor and each name in it; gives how
// many it removed. A folder that cannot be read gives 0.
template <typename Remove>
int remove_in_folder(const std::string& folder_path, Remove&& remove) {
  DIR* folder = ::opendir(folder_path.c_str());
  if (folder == nullptr) return 0;
  const int folder_fd = ::dirfd(folder);
  int removed = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (remove(folder_fd, std::string(entry->d_name))) ++removed;
  }
  ::closedir(folder);
  return removed;
}

}  // namespace

bool is_any_temporary_name(const std::string& name, TemporaryStyle style) {
  if (style == TemporaryStyle::hidden) {
    constexpr std::string_view marker = ".mirelka-";
    if (name.size() < 1 + 1 + marker.size() + kRandomLength || !name.starts_with('.')) return false;
    const std::string target_name = name.substr(1, name.size() - 1 - marker.size() - kRandomLength);
    return is_temporary_name(name, target_name, style);
  }
  // The target's own name may hold the marker too: each place it stands is
  // tried as the one before the random part.
  constexpr std::string_view marker = ".mirelka-part-";
  for (auto at = name.find(marker); at != std::string::npos; at = name.find(marker, at + 1)) {
    const std::size_t after = at + marker.size() + kRandomLength;
    if (at == 0 || after > name.size()) continue;
    if (is_temporary_name(name, name.substr(0, at) + name.substr(after), style)) return true;
  }
  return false;
}

int remove_leftover_temporaries(const std::string& target, TemporaryStyle style) {
  const std::string target_name = name_of(target);
  return remove_in_folder(folder_of(target), [&](int folder_fd, const std::string& name) {
    return is_temporary_name(name, target_name, style) && remove_if_leftover(folder_fd, name);
  });
}

int remove_leftover_temporaries_in(const std::string& folder) {
  return remove_in_folder(folder, [](int folder_fd, const std::string& name) {
    return (is_any_temporary_name(name, TemporaryStyle::hidden) || is_any_temporary_name(name, TemporaryStyle::visible)) &&
           remove_if_leftover(folder_fd, name);
  });
}

std::expected<ReplacementFile, int> ReplacementFile::create(const std::string& target, TemporaryStyle style) {
  remove_leftover_temporaries(target, style);
  const auto slash = target.rfind('/');
  const std::string folder_prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const auto [prefix, suffix] = temporary_name_parts(target.substr(folder_prefix.size()), style);

  // The random part is made here rather than by g_mkstemp_full: GLib
  // randomises the last "XXXXXX" of the name, which may be in the target's
  // own extension, and mkostemps creates with mode 0600 where a subtitle
  // file gets the usual 0666 less the umask.
  std::random_device seed;
  std::minstd_rand random(seed());
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = folder_prefix + prefix;
    for (std::size_t k = 0; k < kRandomLength; ++k) path += kLetters[pick(random)];
    path += suffix;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    if (!hold_new_entry(fd, path)) {
      ::close(fd);
      continue;
    }
    return ReplacementFile(fd, std::move(path), target);
  }
  return std::unexpected(EEXIST);
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), target_(std::move(other.target_)) {
  other.fd_ = -1;
}

ReplacementFile::~ReplacementFile() { abandon(); }

int ReplacementFile::write(std::string_view content) const { return write_all(fd_, content); }

int ReplacementFile::sync() const { return ::fsync(fd_) == 0 ? 0 : errno; }

namespace {

// Renames `from` to `to` unless `to` names something: 0 or the error number
// (EEXIST when it does).
int rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that kind of rename (some FUSE ones): a hard link
  // fails just as atomically when the name is taken.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)) return errno;
  // Nor hard links: looked at, then renamed; another writer could still come
  // between the two, which only such a file system allows.
  struct stat there {};
  if (::lstat(to.c_str(), &there) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

int ReplacementFile::commit(Overwrite overwrite) {
  int error = 0;
  if (overwrite == Overwrite::refused) {
    error = rename_without_replacing(path_, target_);
  } else if (::rename(path_.c_str(), target_.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) ::unlink(path_.c_str());
  // The content was flushed before (sync), so closing can report nothing
  // that matters any more; the lock goes with the descriptor.
  ::close(fd_);
  fd_ = -1;
  return error;
}

void ReplacementFile::abandon() {
  if (fd_ < 0) return;
  // Removed while still locked, so that no cleanup sees it half gone.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}
