#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

bool path_exists(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error);
}

std::string system_message(int error) { return std::system_category().message(error); }

std::expected<std::string, ReadFailure> read_whole_file(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever if none
  // comes; with it the open returns at once and the check below refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return std::unexpected(
        ReadFailure{error, "ファイルを開けません: " + path + " (" + system_message(error) + ")"});
  }
  std::string content;
  struct stat status {};
  int error = 0;
  std::string reason;
  if (::fstat(fd, &status) != 0) {
    error = errno;
  } else if (S_ISDIR(status.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(status.st_mode)) {
    // A FIFO, a device or a socket: nothing that holds a file's text.
    error = EINVAL;
    reason = "通常のファイルではありません";
  } else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = errno;
  } else {
    content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t count = ::read(fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) error = errno;
      if (count <= 0) break;
      content.append(buffer, static_cast<std::size_t>(count));
    }
  }
  ::close(fd);
  if (error != 0) {
    if (reason.empty()) reason = system_message(error);
    return std::unexpected(ReadFailure{error, "ファイルを読めません: " + path + " (" + reason + ")"});
  }
  return content;
}
