#pragma once

#include <optional>
#include <string>

// Where a subtitle export may write. An export is a new file for another
// program; it must never land on the video or on the files the editor saves
// the work in, whatever name the user typed or clicked in the dialog.

// Whether the two paths name the same file: the same text once made
// absolute, with "." and ".." and symbolic links (in folders and at the
// end) resolved; or, when both exist, the same device and inode, which
// catches hard links and any other spelling.
bool same_file(const std::string& a, const std::string& b);

// Why an export may not write to `path`: it is the video itself, its
// "<base>.vtt" or its "<base>_listJ.txt". Nothing when it may. The
// description, in Japanese, names the path as display_path shows it.
std::optional<std::string> export_refusal(const std::string& path, const std::string& video_path);
