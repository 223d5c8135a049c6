/*
 * Takes a lock without waiting, then compares the open descriptor with what the name leads to.
 */
#include "common/held_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool hold_new_entry(int fd, const std::string& path) {
  // Only a lock held elsewhere refuses the entry; other flock errors go on to the name check.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat mine {};
  struct stat named {};
  // lstat does not follow a symbolic link put under the name.
  return ::fstat(fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && same_file(mine, named);
}

bool lock_leftover(int folder_fd, const std::string& name, int fd) {
  struct stat held {};
  struct stat named {};
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
         ::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named);
}
