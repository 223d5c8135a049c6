/*
 * Finds a subtitle file beside a video and packs its bytes into JSON. sibling_source drives the
 * work: sibling_subtitle_path picks a name from file status alone, then read_subtitle_bytes opens
 * and encodes that file. No state is kept between calls, so the file can change or vanish between
 * the steps.
 */
#include "bridge/subtitle_sources.h"

#include <sys/stat.h>

#include <array>

#include "bridge/base64_file.h"
#include "bridge/page_paths.h"
#include "bridge/subtitle_files.h"
#include "bridge/video_paths.h"
#include "common/files.h"

namespace {

// In the order they are looked for: the formats the page converts best first.
constexpr std::array<const char*, 8> kSiblingExtensions = {".srt", ".ass", ".ssa", ".sbv",
                                                           ".SRT", ".ASS", ".SSA", ".SBV"};

}  // namespace

std::expected<SubtitleBytes, std::string> read_subtitle_bytes(const std::string& path) {
  auto content = read_whole_file(path, kMaxSubtitleBytes);
  if (!content) return std::unexpected(with_paths_shown(std::move(content.error().description), {path}));
  // The size counts the raw bytes, not the longer Base64 text: 3 bytes give 4 characters but size
  // 3.
  return SubtitleBytes{base64_encode(content->bytes), content->bytes.size()};
}

std::optional<std::string> sibling_subtitle_path(const std::string& video_path) {
  struct stat status {};
  // Whatever is at the WebVTT file's name, the page works on that name.
  if (::lstat(vtt_path_for(video_path).c_str(), &status) == 0) return std::nullopt;
  const std::string base = split_extension(video_path).base;
  for (const char* extension : kSiblingExtensions) {
    const std::string candidate = base + extension;
    // Unlike lstat above, stat follows links, so a link to a regular file is accepted and a
    // dangling one is passed over.
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return candidate;
  }
  return std::nullopt;
}

nlohmann::ordered_json sibling_source(const std::string& video_path) {
  const auto path = sibling_subtitle_path(video_path);
  if (!path) return nullptr;
  nlohmann::ordered_json source;
  // Only the JSON gets the display form; the file is opened by its raw path.
  source["path"] = display_path(*path);
  source["filename"] = file_name_of(display_path(*path));
  auto bytes = read_subtitle_bytes(*path);
  if (bytes) {
    source["data"] = std::move(bytes->base64);
    source["size"] = bytes->size;
    return source;
  }
  struct stat status {};
  source["data"] = nullptr;
  // A file over the limit still reports its real size; one that has vanished reports 0.
  source["size"] = ::stat(path->c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  source["error"] = std::move(bytes.error());
  return source;
}
