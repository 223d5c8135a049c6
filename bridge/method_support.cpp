/*
 * Builds the replies and file checks that the bridge's methods share; a path lookup that fails
 * gives an ordinary result here, not an exception.
 */
#include "bridge/method_support.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "bridge/video_paths.h"

namespace method_support {

ApiBridge::Reply failure(const std::string& description) {
  ApiBridge::Reply reply;
  reply["success"] = false;
  reply["error"] = description;
  return reply;
}

ApiBridge::Reply cancelled() {
  ApiBridge::Reply reply;
  reply["success"] = false;
  return reply;
}

// stat follows links, so a link to a folder counts as a folder. A path that stat cannot reach
// gives false, which leaves a missing file for the caller to notice.
bool names_other_than_a_file(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

std::string not_a_file(const std::string& path) { return path + " は通常のファイルではありません。"; }

std::string absolute_text(const std::string& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

namespace {

std::vector<std::string> video_patterns() {
  std::vector<std::string> patterns;
  for (const auto extension : kVideoExtensions) patterns.push_back("*" + std::string(extension));
  return patterns;
}

}  // namespace

const std::vector<FileFilter>& video_filters() {
  // Built on the first call and kept, so the returned reference stays valid between calls.
  static const std::vector<FileFilter> filters = {
      {"Video Files (" + video_extensions_joined(";", "*") + ")", video_patterns()},
      {"All files (*.*)", {"*.*"}},
  };
  return filters;
}

}  // namespace method_support
