#pragma once

#include <string>

// Names derived from a video's path.

struct BaseAndExtension {
  std::string base;       // the path without its extension
  std::string extension;  // from the last "." of the file name, or empty
};

// Splits at the last "." of the last path component. Dots at the start of the
// file name do not begin an extension: "/v/take.v2.mov" gives "/v/take.v2"
// and ".mov"; "/v/.mp4" and "/v/notes" have none.
BaseAndExtension split_extension(const std::string& path);

// The last path component: "/Users/a b/動画.mp4" gives "動画.mp4".
std::string file_name_of(const std::string& path);

// "<base>.vtt", "<base>_listJ.txt", "<base>.srt" and "<base>_mixed<extension>".
std::string vtt_path_for(const std::string& video_path);
std::string listj_path_for(const std::string& video_path);
std::string srt_path_for(const std::string& video_path);
std::string mixed_output_path_for(const std::string& video_path);
