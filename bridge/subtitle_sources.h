#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Subtitle files that the editor reads but never writes: a file in another
// format beside the video, and a file the user chose to import. The page
// decodes and converts their bytes itself; here they are only found and
// read, as Base64, so that bytes in any encoding reach the page unchanged.

// A subtitle file's bytes for the page.
struct SubtitleBytes {
  std::string base64;
  std::uint64_t size = 0;
};

// Reads a regular file of at most kMaxSubtitleBytes. A larger file is
// refused without being read, with a description that gives its size and
// the limit; a folder or a FIFO is refused without waiting. Descriptions
// name the file as display_path shows it.
std::expected<SubtitleBytes, std::string> read_subtitle_bytes(const std::string& path);

// The subtitle file in another format beside the video, when the video has
// no "<base>.vtt" at all (no entry of any kind: an empty file or a link to
// nothing counts as one): the first regular file among "<base>.srt",
// "<base>.ass", "<base>.ssa" and "<base>.sbv", then the same names with the
// extension in upper case. Anything else at those names (a folder, a FIFO)
// is passed over without being opened.
std::optional<std::string> sibling_subtitle_path(const std::string& video_path);

// get_video_info's "source": null without such a file, else {"path",
// "filename", "data": Base64, "size"}, both names as display_path shows
// them; a file that cannot be read (one over the size limit, say) gives
// "data": null and an "error" saying why after "size".
nlohmann::ordered_json sibling_source(const std::string& video_path);
