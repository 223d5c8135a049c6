#pragma once

#include <expected>
#include <string>
#include <vector>

// One filter of an open-file dialog: a label, e.g. "Video Files
// (*.mp4;*.mov)", and its patterns, e.g. {"*.mp4", "*.mov"}.
struct FileFilter {
  std::string label;
  std::vector<std::string> patterns;
};

// The window shell's open-file dialog, as the bridge needs it. The shell
// implements it on the main window; tests use a fake.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // Lets the user choose one file. Gives the chosen paths (empty when the user
  // cancelled), or a description of what failed (no window, the dialog
  // itself).
  virtual std::expected<std::vector<std::string>, std::string> open_file(
      const std::vector<FileFilter>& filters) = 0;
};
