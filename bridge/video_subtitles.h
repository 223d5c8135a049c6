#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bridge/api_bridge.h"
#include "bridge/file_stamp.h"

// The reading of a video's subtitle file that opening the video does
// (get_video_info, open_video) and that read_subtitle_file does again.
namespace video_subtitles {

// The subtitle file as opening the video gives it: its cues for the list and
// its whole text for the editor, both from one reading of the file, with
// what the file held then (for the check before a save replaces it).
struct SubtitleFile {
  nlohmann::ordered_json cues = nlohmann::ordered_json::array();
  std::string text;                  // as stored; empty without a readable file
  std::optional<std::string> error;  // why a file that is there cannot be read
  std::optional<FileStamp> stamp;    // none when a file is there but its bytes could not be read
  // The bytes of a file that is not UTF-8, as Base64, for the page to decode
  // in the encoding it finds: the same bytes that `stamp` describes.
  std::optional<std::string> data;
  // The subtitle file in another format beside the video (see sibling_source).
  nlohmann::ordered_json source;
};

// No file is no error: the video simply has no subtitles yet. A file that is
// there but unreadable logs the same line as parse_vtt_file always has.
// `source` stays null.
SubtitleFile load_subtitle_file(const std::string& vtt_path);

// The video's "<base>.vtt" loaded as above, with the subtitle file in
// another format beside the video as its `source`.
SubtitleFile load_video_subtitles(const std::string& video_path);

// The stamp as the reply gives it, or null.
ApiBridge::Reply stamp_reply(const std::optional<FileStamp>& stamp);

// The text moved into the reply, or null.
ApiBridge::Reply text_or_null(std::optional<std::string>& text);

}  // namespace video_subtitles
