#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/file_descriptor.h"

// Whether `path` names something on the file system (of any kind; a broken
// symbolic link names nothing). An empty path names nothing.
bool path_exists(const std::string& path);

// The system's description of an error number, after a Japanese one for
// the errors a user can act on (a full disk, a read-only disk, no rights).
std::string system_message(int error);

// Writes all of `bytes` to a descriptor, waiting when it is non-blocking and
// full: 0, or the error number of the write that failed (a full disk, a
// closed pipe).
int write_all(int fd, std::string_view bytes);

// A regular file open for reading, and its size when it was opened.
struct RegularFile {
  FileDescriptor file;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last modification, nanoseconds since the epoch
};

// Why a file could not be opened as a regular file: the error number (EISDIR
// for a folder, EINVAL for anything else that is not a regular file), and
// whether the open itself failed (there is no such file, no permission).
struct OpenFailure {
  int error = 0;
  bool at_open = false;
};

// Opens `path` for reading if it names a regular file. A folder, a FIFO, a
// device or a socket is refused at once: the open does not block (a FIFO
// without a writer would otherwise keep it waiting for ever), and reads of
// the file it gives block as usual.
std::expected<RegularFile, OpenFailure> open_regular_file(const std::string& path);

// Why open_regular_file refused a file, in words: "not a regular file"
// for EINVAL, the system's description otherwise.
std::string open_failure_reason(int error);

// Why a file could not be read: the error number (ENOENT when there is no
// file, EISDIR for a folder, EINVAL for anything else that is not a regular
// file) and a description for the user naming the file.
struct ReadFailure {
  int error = 0;
  std::string description;
};

// The file's bytes exactly as stored. Only a regular file is read: a folder,
// a FIFO, a device or a socket is refused at once (a FIFO without a writer
// would otherwise keep the call waiting for ever).
std::expected<std::string, ReadFailure> read_whole_file(const std::string& path);

// A file's bytes with what the system said of it when it was opened.
struct FileContent {
  std::string bytes;
  std::int64_t modified_ns = 0;  // last modification, nanoseconds since the epoch
};

// As read_whole_file, but a file larger than `max_bytes` (when it is opened,
// or as it grows while being read) is refused with EFBIG and a description
// that gives its size, without reading it whole.
std::expected<FileContent, ReadFailure> read_whole_file(const std::string& path, std::uint64_t max_bytes);

// A size for people: "52.4 MB" (decimal megabytes, one decimal), "900 KB", "12 バイト".
std::string readable_size(std::uint64_t bytes);
