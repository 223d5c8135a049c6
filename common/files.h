#pragma once

#include <expected>
#include <string>

// Whether `path` names something on the file system (of any kind; a broken
// symbolic link names nothing). An empty path names nothing.
bool path_exists(const std::string& path);

// The system's description of an error number.
std::string system_message(int error);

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
