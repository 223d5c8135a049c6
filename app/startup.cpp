/*
 * Works out at start-up which video to open, where the program and its page lie, and what killed
 * runs left to clear. The functions share no state. File system queries made here report through
 * error codes, so a failed one skips an argument or leads to a fallback path.
 */
#include "app/startup.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "bridge/video_paths.h"
#include "common/replacement_file.h"
#include "media/signal_store.h"

ApiBridge* global_api_bridge = nullptr;

std::optional<std::string> find_video_path_from_args(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (argument.empty() || argument.front() == '-') continue;
    std::error_code error;
    // Normalising precedes the checks, so the path tested is the one returned: "sub/../a.mp4" is
    // tested as "a.mp4" in the working directory.
    const auto absolute = std::filesystem::absolute(argument, error).lexically_normal();
    if (error) continue;
    // Follows symbolic links, so a link to a file passes; a directory named "take.mp4" does not.
    if (!std::filesystem::is_regular_file(absolute, error)) continue;
    if (!has_video_extension(absolute.string())) continue;
    return absolute.string();
  }
  return std::nullopt;
}

int remove_leftovers_of_killed_runs(const std::optional<std::string>& video_path,
                                    const std::string& temporary_folder) {
  int removed = SignalStore::remove_stale_folders(temporary_folder);
  if (video_path) removed += remove_leftover_temporaries_in(folder_of(*video_path));
  return removed;
}

bool automation_requested(const std::vector<std::string>& arguments) {
  // Compares whole arguments: "--automation=1" does not count.
  return std::ranges::find(arguments, "--automation") != arguments.end();
}

std::filesystem::path program_directory() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  // If this fails too, the result is an empty path.
  if (error) return std::filesystem::current_path(error);
  return std::filesystem::weakly_canonical(program.parent_path(), error);
}

std::filesystem::path locate_editor_page(const std::filesystem::path& program_dir) {
  const auto in_html = program_dir / "html" / "index.html";
  std::error_code error;
  if (std::filesystem::exists(in_html, error)) return in_html;
  return program_dir / "index.html";
}

std::string file_url_for(const std::filesystem::path& absolute_path) {
  // GLib allocates the text, so g_free must release it; a relative path yields null and thus an
  // empty URL.
  std::unique_ptr<char, decltype(&g_free)> url(
      g_filename_to_uri(absolute_path.c_str(), nullptr, nullptr), &g_free);
  return url ? std::string(url.get()) : std::string();
}
