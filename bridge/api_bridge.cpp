#include "bridge/api_bridge.h"

ApiBridge::ApiBridge(std::optional<std::string> current_video_path, FileDialogs* dialogs)
    : current_video_path_(std::move(current_video_path)), dialogs_(dialogs) {}

std::optional<std::string> ApiBridge::current_video_path() const {
  std::lock_guard lock(mutex_);
  return current_video_path_;
}

void ApiBridge::set_current_video_path(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  current_video_path_ = std::move(path);
}

void ApiBridge::set_dialogs(FileDialogs* dialogs) {
  std::lock_guard lock(mutex_);
  dialogs_ = dialogs;
}

FileDialogs* ApiBridge::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}
