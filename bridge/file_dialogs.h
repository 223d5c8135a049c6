#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

// One filter of a file dialog: a label, e.g. "Video Files
// (*.mp4;*.mov)", and its patterns, e.g. {"*.mp4", "*.mov"}.
struct FileFilter {
  std::string label;
  std::vector<std::string> patterns;
};

// The window shell's file dialogs, as the bridge needs them. The shell
// implements them on the main window; tests use a fake.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // Lets the user choose one file. Gives the chosen paths (empty when the user
  // cancelled), or a description of what failed (no window, the dialog
  // itself).
  virtual std::expected<std::vector<std::string>, std::string> open_file(
      const std::vector<FileFilter>& filters) = 0;

  // Lets the user choose where to save a file: starts in the folder of
  // `suggested_path` with its file name filled in, and asks before an
  // existing file is replaced. Gives the chosen path (nothing when the user
  // cancelled), or a description of what failed.
  virtual std::expected<std::optional<std::string>, std::string> save_file(
      const std::string& suggested_path, const std::vector<FileFilter>& filters) = 0;
};
