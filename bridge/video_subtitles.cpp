/*
 * Reads a video's subtitle file into one SubtitleFile and turns its optional parts into reply
 * values. A missing file, an unreadable one and a readable one leave by separate returns, each
 * filling different fields. load_video_subtitles adds the source to whatever came back, even after
 * an error.
 */
#include "bridge/video_subtitles.h"

#include <sys/stat.h>

#include <cerrno>

#include "bridge/base64_file.h"
#include "bridge/subtitle_files.h"
#include "bridge/subtitle_sources.h"
#include "bridge/video_paths.h"
#include "common/log.h"

namespace video_subtitles {

SubtitleFile load_subtitle_file(const std::string& vtt_path) {
  SubtitleFile file;
  struct stat status {};
  // Only ENOENT counts as no file; other stat failures go on to the read below, which reports
  // them. The stamp is set but default here, unlike the empty optional of an unreadable file.
  if (::stat(vtt_path.c_str(), &status) != 0 && errno == ENOENT) {
    file.stamp = FileStamp{};
    return file;
  }
  auto text = read_vtt_file_text(vtt_path);
  if (!text) {
    log_error("parse_vtt_file", text.error().description);
    file.error = std::move(text.error().description);
    file.stamp = std::move(text.error().stamp);
    if (file.stamp) file.data = base64_encode(text.error().bytes);
    return file;
  }
  // The cues are parsed before the next line moves the text away.
  file.cues = cues_to_json(parse_vtt_text(text->text));
  file.text = std::move(text->text);
  file.stamp = std::move(text->stamp);
  return file;
}

SubtitleFile load_video_subtitles(const std::string& video_path) {
  SubtitleFile file = load_subtitle_file(vtt_path_for(video_path));
  file.source = sibling_source(video_path);
  return file;
}

ApiBridge::Reply stamp_reply(const std::optional<FileStamp>& stamp) {
  return stamp ? ApiBridge::Reply(stamp_to_json(*stamp)) : ApiBridge::Reply(nullptr);
}

// The optional still holds a value after the move, but its text is spent, so call this once per
// text.
ApiBridge::Reply text_or_null(std::optional<std::string>& text) {
  return text ? ApiBridge::Reply(std::move(*text)) : ApiBridge::Reply(nullptr);
}

}  // namespace video_subtitles
