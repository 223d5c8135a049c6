#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

bool path_exists(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error);
}

std::string system_message(int error) { return std::system_category().message(error); }

std::expected<RegularFile, OpenFailure> open_regular_file(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return std::unexpected(OpenFailure{errno, true});
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(OpenFailure{errno, false});
  if (S_ISDIR(status.st_mode)) return std::unexpected(OpenFailure{EISDIR, false});
  if (!S_ISREG(status.st_mode)) return std::unexpected(OpenFailure{EINVAL, false});
  if (const int flags = ::fcntl(file.get(), F_GETFL); flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(OpenFailure{errno, false});
  }
  return RegularFile{std::move(file), static_cast<std::uint64_t>(status.st_size)};
}

std::string open_failure_reason(int error) {
  return error == EINVAL ? "通常のファイルではありません" : system_message(error);
}

std::expected<std::string, ReadFailure> read_whole_file(const std::string& path) {
  auto opened = open_regular_file(path);
  if (!opened) {
    const OpenFailure failure = opened.error();
    if (failure.at_open) {
      return std::unexpected(
          ReadFailure{failure.error, "ファイルを開けません: " + path + " (" + system_message(failure.error) + ")"});
    }
    return std::unexpected(ReadFailure{
        failure.error, "ファイルを読めません: " + path + " (" + open_failure_reason(failure.error) + ")"});
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(opened->size));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(opened->file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int error = errno;
      return std::unexpected(ReadFailure{error, "ファイルを読めません: " + path + " (" + system_message(error) + ")"});
    }
    if (count == 0) break;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return content;
}
