#pragma once

#include <expected>
#include <string>

// A folder of this process's own for short-lived files, made in a parent
// folder (the system's temporary directory) under the name
// "<prefix>-XXXXXX" (XXXXXX: six random letters or digits), mode 0700.
//
// The folder itself is held locked (flock) by the process that made it, from
// just after its creation until it is removed. A process that is killed
// loses its locks, so a folder of that name that nobody holds locked is the
// leftover of a run that ended without tidying up. Folders are recognised
// only by the whole name pattern, this user's ownership, no access for
// anyone else and the missing lock.
class PrivateFolder {
 public:
  // Makes and locks a new folder; fails with the error number.
  static std::expected<PrivateFolder, int> create(const std::string& parent, const std::string& prefix);

  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();  // remove()

  const std::string& path() const { return path_; }

  // Removes the files in the folder and the folder, then lets the lock go.
  void remove();

 private:
  PrivateFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;  // the folder, open and locked; -1 once removed
  std::string path_;
};

// Whether `name` (a bare name) follows "<prefix>-XXXXXX".
bool is_private_folder_name(const std::string& name, const std::string& prefix);

// Removes the folders in `parent` named after `prefix` that belong to this
// user and that nobody holds locked, with the files in them; gives how many
// were removed. Only `parent` itself is read. A folder that holds folders is
// left as it is (none of ours ever does).
int remove_stale_private_folders(const std::string& parent, const std::string& prefix);
