/*
 * Records what a file held as its size, modification time and SHA-256, so that a later reading can
 * be compared with it. The record crosses to JSON and back, and same_content then sets it against
 * a fresh one from current_stamp. A missing file has a record too, which keeps "no file" apart
 * from a failed read.
 */
#include "bridge/file_stamp.h"

#include <cerrno>
#include <charconv>

#include "common/sha256.h"

FileStamp stamp_of(const FileContent& content) {
  return FileStamp{true, content.bytes.size(), content.modified_ns, sha256_hex(content.bytes)};
}

std::expected<FileStamp, std::string> current_stamp(const std::string& path, std::uint64_t max_bytes) {
  auto content = read_whole_file(path, max_bytes);
  if (content) return stamp_of(*content);
  // A link to nothing is no file either: the save would create its target.
  if (content.error().error == ENOENT) return FileStamp{};
  return std::unexpected(std::move(content.error().description));
}

bool same_content(const FileStamp& a, const FileStamp& b) {
  // The modification time is left out, so a file rewritten with the same bytes still matches; two
  // missing files match too.
  if (a.exists != b.exists) return false;
  return !a.exists || (a.size == b.size && a.sha256 == b.sha256);
}

nlohmann::ordered_json stamp_to_json(const FileStamp& stamp) {
  return {{"exists", stamp.exists},
          {"size", stamp.size},
          {"modified_ns", std::to_string(stamp.modified_ns)},
          {"sha256", stamp.sha256}};
}

std::expected<FileStamp, std::string> stamp_from_json(const nlohmann::json& value) {
  const auto malformed = [] { return std::unexpected(std::string("ファイルの記録が正しくありません。")); };
  if (!value.is_object()) return malformed();
  const auto exists = value.find("exists");
  const auto size = value.find("size");
  const auto modified = value.find("modified_ns");
  const auto digest = value.find("sha256");
  if (exists == value.end() || !exists->is_boolean()) return malformed();
  FileStamp stamp;
  stamp.exists = exists->get<bool>();
  // A missing file needs no other fields.
  if (!stamp.exists) return stamp;
  // Refuses -1 and 1.5 as well as text.
  if (size == value.end() || !size->is_number_unsigned()) return malformed();
  if (digest == value.end() || !digest->is_string()) return malformed();
  stamp.size = size->get<std::uint64_t>();
  stamp.sha256 = digest->get<std::string>();
  if (modified != value.end() && modified->is_string()) {
    const auto& text = modified->get_ref<const std::string&>();
    std::from_chars(text.data(), text.data() + text.size(), stamp.modified_ns);
  }
  return stamp;
}
