/*
 * Derives names and extension checks from a video's path by string work alone, without a look at
 * the file system. The path builders add their suffix to the base that split_extension returns,
 * and has_video_extension looks up the extension it returns. A path without an extension is its
 * own base, so the suffix lands at its very end.
 */
#include "bridge/video_paths.h"

#include <algorithm>

#include "common/ascii.h"

BaseAndExtension split_extension(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const auto name_body = path.find_first_not_of('.', name_start);
  const auto dot = path.rfind('.');
  // Any dot before name_body is a leading dot or belongs to a folder: in "/v.1/notes" the last dot
  // is at 2 and the name starts at 5, so there is no extension.
  if (name_body == std::string::npos || dot == std::string::npos || dot < name_body) {
    return {path, ""};
  }
  return {path.substr(0, dot), path.substr(dot)};
}

std::string file_name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string vtt_path_for(const std::string& video_path) {
  return split_extension(video_path).base + ".vtt";
}

std::string listj_path_for(const std::string& video_path) {
  return split_extension(video_path).base + "_listJ.txt";
}

std::string srt_path_for(const std::string& video_path) {
  return split_extension(video_path).base + ".srt";
}

std::string mixed_output_path_for(const std::string& video_path) {
  const auto [base, extension] = split_extension(video_path);
  return base + "_mixed" + extension;
}

bool has_video_extension(const std::string& path) {
  const std::string extension = ascii_lower(split_extension(path).extension);
  return std::ranges::find(kVideoExtensions, extension) != kVideoExtensions.end();
}

std::string video_extensions_joined(std::string_view separator, std::string_view prefix) {
  std::string joined;
  for (const auto extension : kVideoExtensions) {
    // An empty result marks the first round, so no separator leads the list.
    if (!joined.empty()) joined += separator;
    joined += prefix;
    joined += extension;
  }
  return joined;
}
