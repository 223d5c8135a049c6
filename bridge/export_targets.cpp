#include "bridge/export_targets.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "bridge/page_paths.h"
#include "bridge/video_paths.h"
#include "common/replacement_file.h"

namespace {

namespace fs = std::filesystem;

// The path a write would reach, as comparable text: the links at its end
// followed (to where a missing target would be), made absolute, and the
// folders' links, "." and ".." resolved as far as they exist.
std::string comparable(const std::string& path) {
  const std::string followed = final_target(path).value_or(path);
  std::error_code error;
  fs::path absolute = fs::absolute(followed, error);
  if (error) return fs::path(followed).lexically_normal().string();
  const fs::path canonical = fs::weakly_canonical(absolute, error);
  return (error ? absolute.lexically_normal() : canonical).string();
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  if (comparable(a) == comparable(b)) return true;
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::optional<std::string> export_refusal(const std::string& path, const std::string& video_path) {
  if (video_path.empty()) return std::nullopt;
  const std::vector<std::pair<std::string, const char*>> kept = {
      {video_path, "開いている動画ファイル"},
      {vtt_path_for(video_path), "この動画の字幕ファイル (WebVTT)"},
      {listj_path_for(video_path), "この動画の字幕一覧ファイル"},
  };
  for (const auto& [file, what] : kept) {
    if (!same_file(path, file)) continue;
    return display_path(path) + " は" + what + "です。SRT の書き出しで上書きすることはできません。別の名前を選んでください。";
  }
  return std::nullopt;
}
