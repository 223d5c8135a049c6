#include "common/files.h"

#include <filesystem>

bool path_exists(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error);
}
