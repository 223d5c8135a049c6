/*
 * Finds a content type by reducing a path to its lower-case extension and searching a fixed table
 * for it from front to back.
 */
#include "stream/mime_types.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace {

// Media the editor may open, and the few text files that live beside it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 28> mime_table = {{
    {"3g2", "video/3gpp2"},     {"3gp", "video/3gpp"},       {"aac", "audio/aac"},
    {"avi", "video/x-msvideo"}, {"flac", "audio/flac"},      {"flv", "video/x-flv"},
    {"m2ts", "video/mp2t"},     {"m4a", "audio/mp4"},        {"m4v", "video/x-m4v"},
    {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},       {"mpeg", "video/mpeg"},      {"mpg", "video/mpeg"},
    {"mts", "video/mp2t"},      {"oga", "audio/ogg"},        {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},       {"opus", "audio/ogg"},       {"ts", "video/mp2t"},
    {"txt", "text/plain"},      {"vtt", "text/vtt"},         {"wav", "audio/wav"},
    {"weba", "audio/webm"},     {"webm", "video/webm"},      {"wmv", "video/x-ms-wmv"},
    {"m4b", "audio/mp4"},
}};

}  // namespace

std::string_view mime_type_for(std::string_view file_name) {
  const auto slash = file_name.rfind('/');
  // The folder goes first, so that a dot in it is not taken for an extension: "/v.d/a" becomes
  // "a".
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string extension(file_name.substr(dot + 1));
  // Folds ASCII letters only, whatever the locale; the table's keys must therefore be lower case.
  std::ranges::transform(extension, extension.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // "a." arrives here with an empty extension and must match no row, so the array's size has to
  // equal its number of rows: a spare slot would have an empty key. The view returned points at a
  // literal in the table and outlives the local string.
  const auto entry = std::ranges::find(mime_table, std::string_view(extension),
                                       &std::pair<std::string_view, std::string_view>::first);
  return entry != mime_table.end() ? entry->second : "application/octet-stream";
}
