#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "common/files.h"

// What a subtitle file held when the page read it, so that a later save can
// tell whether another program has changed, created or removed the file
// since. The page keeps the stamp it was given and hands it back with the
// save; the back end keeps nothing.
struct FileStamp {
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last modification, nanoseconds since the epoch
  std::string sha256;            // of the content, hex; empty without a file
};

// The stamp of content just read from a file.
FileStamp stamp_of(const FileContent& content);

// The stamp of the file at `path` as it is now (symbolic links followed): no
// file gives `exists` false; a file that cannot be read, or is larger than
// `max_bytes`, gives the description.
std::expected<FileStamp, std::string> current_stamp(const std::string& path, std::uint64_t max_bytes);

// Whether two stamps describe the same content: existence, size and digest.
// The time alone does not count: a file touched but not changed is the same.
bool same_content(const FileStamp& a, const FileStamp& b);

// {"exists": ..., "size": ..., "modified_ns": "<decimal>", "sha256": ...};
// the time is text, since a JavaScript number cannot hold it exactly.
nlohmann::ordered_json stamp_to_json(const FileStamp& stamp);

// Reads a stamp as stamp_to_json writes it; fails with a description.
std::expected<FileStamp, std::string> stamp_from_json(const nlohmann::json& value);
