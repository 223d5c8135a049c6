#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class ApiBridge;

// The bridge the page calls and the stream endpoint consults. Published by
// start-up before the server thread starts and never replaced afterwards.
extern ApiBridge* global_api_bridge;

// The first argument that names an existing regular file with one of the
// extensions .mp4, .mov, .m4v, .mkv, .avi, .webm (in any letter case), made
// absolute against the working directory and normalised as text (symbolic
// links are not resolved). Empty arguments and those beginning with "-" are
// skipped. `arguments` excludes the program's own name.
std::optional<std::string> find_video_path_from_args(const std::vector<std::string>& arguments);

// Removes what runs of the program that were killed left behind: the
// temporaries of unfinished exports and subtitle saves in the folder of
// `video_path` (where exports go by default), and the folders of decoded
// sound in `temporary_folder` (empty: the system's temporary directory).
// Only what belongs to this user and no running program holds is removed,
// and only those two folders are read. Gives how many were removed.
int remove_leftovers_of_killed_runs(const std::optional<std::string>& video_path,
                                    const std::string& temporary_folder = "");

// Whether the command line asks for a session driven by WebDriver.
bool automation_requested(const std::vector<std::string>& arguments);

// The directory of the running program, symbolic links resolved.
std::filesystem::path program_directory();

// "html/index.html" in `program_dir` when that file exists, otherwise
// "index.html" in `program_dir` itself, unchecked.
std::filesystem::path locate_editor_page(const std::filesystem::path& program_dir);

// The "file://" URL of an absolute path, percent-encoded.
std::string file_url_for(const std::filesystem::path& absolute_path);
