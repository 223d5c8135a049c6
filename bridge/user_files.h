#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The files the editor keeps for the user away from the videos: a draft of
// the unsaved work on each video, so that nothing typed is lost when the
// program or the computer stops, and the page's settings. The page composes
// both texts; nothing here reads them.

struct UserFolders {
  std::filesystem::path drafts;         // one draft file per video
  std::filesystem::path settings_file;  // the page's settings, as the page wrote them
};

// "$XDG_STATE_HOME/mirelka/drafts" and "$XDG_CONFIG_HOME/mirelka/settings.json",
// where a variable that is unset, empty or not an absolute path stands for
// "~/.local/state" and "~/.config"; the home folder is $HOME when it is an
// absolute path, else the user's entry in the password database. Read from
// the environment on every call (GLib keeps the first values it reads). A
// home folder that cannot be found gives empty paths, which every call
// below refuses.
UserFolders default_user_folders();

// The name of a video's draft: the video's file name, then "." and the first
// 16 hex digits of the SHA-256 of the whole path as given, then ".vtt", so
// that a person can tell whose draft it is and two videos of the same name
// in different folders have different drafts. Control characters and bytes
// that are not UTF-8 become "_", and the video's name is cut to at most 80
// bytes between characters. The name never holds "/", so it always names a
// file directly inside the drafts folder.
std::string draft_file_name(std::string_view video_path);

// The page's calls, each answering with a reply object ("success" first) and
// never throwing for a failure of the file system.

// payload: an object or its text, with video_path (non-empty text) and
// content (text). Writes the content atomically, creating missing folders
// with mode 0700. {"success": true, "draft_path": ...} or {"success": false,
// "error": ...}.
nlohmann::ordered_json save_draft_file(const std::filesystem::path& drafts, const nlohmann::json& payload);

// {"success": true, "exists": ..., "content": ..., "draft_path": ...,
// "modified": seconds since the epoch, 0 without a draft}, or a failure.
nlohmann::ordered_json load_draft_file(const std::filesystem::path& drafts, const std::string& video_path);

// Removes the video's draft; {"success": true} also when there was none.
nlohmann::ordered_json discard_draft_file(const std::filesystem::path& drafts, const std::string& video_path);

// {"success": true, "content": the file's text, or "" without a file}, or a
// failure when the file is there but cannot be read.
nlohmann::ordered_json load_settings_file(const std::filesystem::path& settings_file);

// payload: an object or its text, with content (text). Writes it atomically,
// creating missing folders with mode 0700; {"success": true} or a failure.
nlohmann::ordered_json save_settings_file(const std::filesystem::path& settings_file,
                                          const nlohmann::json& payload);
