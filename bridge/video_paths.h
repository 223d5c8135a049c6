#pragma once

#include <array>
#include <string>
#include <string_view>

// The extensions of the videos the program opens (in any letter case): the
// open dialog's filter, the command line's choice and its usage text all
// come from this one list.
inline constexpr std::array<std::string_view, 6> kVideoExtensions = {".mp4", ".mov", ".m4v", ".mkv", ".avi", ".webm"};

// Whether the path's extension is one of kVideoExtensions, in any letter case.
bool has_video_extension(const std::string& path);

// The extensions joined by `separator`, each after `prefix`: (" ", "") gives
// ".mp4 .mov ...", (";", "*") gives "*.mp4;*.mov;...".
std::string video_extensions_joined(std::string_view separator, std::string_view prefix);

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
