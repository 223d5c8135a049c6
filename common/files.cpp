/*
 * File helpers that report failures as values carrying an error number. Reading goes through
 * open_regular_file, which settles what the path names on the open descriptor, and then
 * read_whole_file collects the bytes under a limit. write_all works on a descriptor the caller
 * owns and leaves it open. system_message supplies the wording for the descriptions.
 */
#include "common/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <system_error>
#include <utility>

bool path_exists(const std::string& path) {
  // With an error code passed in, a failed lookup, such as a folder without search permission,
  // gives false instead of throwing.
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error);
}

std::string system_message(int error) {
  // The reasons a user can act on are said in Japanese first; the system's
  // own words follow, for a search or a support question.
  const char* japanese = nullptr;
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      japanese = "ディスクの空きが足りません";
      break;
    case EROFS:
      japanese = "読み取り専用のディスクです";
      break;
    case EACCES:
    case EPERM:
      japanese = "権限がありません";
      break;
    case EFBIG:
      japanese = "ファイルが大きすぎます";
      break;
    default:
      break;
  }
  const std::string words = std::system_category().message(error);
  return japanese == nullptr ? words : std::string(japanese) + ": " + words;
}

std::expected<RegularFile, OpenFailure> open_regular_file(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return std::unexpected(OpenFailure{errno, true});
  struct stat status {};
  // The checks use the open descriptor, not the path, so a file swapped in under the same name
  // cannot slip between check and read. errno is copied into the result before the descriptor is
  // closed on return.
  if (::fstat(file.get(), &status) != 0) return std::unexpected(OpenFailure{errno, false});
  if (S_ISDIR(status.st_mode)) return std::unexpected(OpenFailure{EISDIR, false});
  if (!S_ISREG(status.st_mode)) return std::unexpected(OpenFailure{EINVAL, false});
  // O_NONBLOCK served only the open; it is cleared while the other status flags are kept.
  if (const int flags = ::fcntl(file.get(), F_GETFL); flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(OpenFailure{errno, false});
  }
  // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
  const std::int64_t modified_ns =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
  return RegularFile{std::move(file), static_cast<std::uint64_t>(status.st_size), modified_ns};
}

std::string open_failure_reason(int error) {
  return error == EINVAL ? "通常のファイルではありません" : system_message(error);
}

// Megabytes are rounded to one decimal, kilobytes cut by whole division: 999999 gives "999 KB",
// 1000000 gives "1.0 MB".
std::string readable_size(std::uint64_t bytes) {
  char text[32];
  if (bytes >= 1'000'000) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else if (bytes >= 1000) {
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>(bytes / 1000));
  } else {
    std::snprintf(text, sizeof text, "%llu バイト", static_cast<unsigned long long>(bytes));
  }
  return text;
}

std::expected<FileContent, ReadFailure> read_whole_file(const std::string& path, std::uint64_t max_bytes) {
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
  const auto too_large = [&](std::uint64_t size) {
    return std::unexpected(ReadFailure{EFBIG, "ファイルが大きすぎるため読み込みません: " + path + " (" +
                                                  readable_size(size) + "、上限 " + readable_size(max_bytes) + ")"});
  };
  // Checked before the reserve below, so an oversized file costs no memory. A file of exactly
  // max_bytes is accepted.
  if (opened->size > max_bytes) return too_large(opened->size);
  FileContent content;
  content.modified_ns = opened->modified_ns;
  // The size is only a hint for the allocation; the loop reads until end of file, so a file that
  // shrinks or grows gives what was really there.
  content.bytes.reserve(static_cast<std::size_t>(opened->size));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(opened->file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Saved first, since building the description could change errno.
      const int error = errno;
      return std::unexpected(ReadFailure{error, "ファイルを読めません: " + path + " (" + system_message(error) + ")"});
    }
    if (count == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (content.bytes.size() + static_cast<std::size_t>(count) > max_bytes) {
      return too_large(content.bytes.size() + static_cast<std::size_t>(count));
    }
    content.bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return content;
}

std::expected<std::string, ReadFailure> read_whole_file(const std::string& path) {
  // No 64-bit size exceeds this limit, so the size checks never refuse a file here.
  auto content = read_whole_file(path, std::numeric_limits<std::uint64_t>::max());
  if (!content) return std::unexpected(std::move(content.error()));
  return std::move(content->bytes);
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      // A write may take only part of the bytes; the view drops that part and the loop goes on
      // with the rest. Empty input returns 0 without a write.
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiting{fd, POLLOUT, 0};
      // Waits without a time limit. Once poll returns, even interrupted or because the other end
      // closed, the next write decides and reports any error.
      if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) return errno;
    } else {
      // A write of 0 bytes sets no errno, so it becomes EIO; repeating it could loop for ever.
      return written < 0 ? errno : EIO;
    }
  }
  return 0;
}
