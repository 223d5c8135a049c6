#pragma once

#include <expected>
#include <string>
#include <string_view>

// Replacing a file without ever leaving it half written: the new content
// goes to a temporary file in the target's folder, and only a complete,
// flushed temporary is renamed over the target. Until then the target keeps
// its old content byte for byte, whatever fails (a full disk, a cancel, the
// process killed).
//
// A temporary is held locked (flock) by the process writing it, from just
// after its creation until it has been renamed or removed. A process that is
// killed loses its locks, so a temporary that nobody holds locked is a
// leftover: every replacement of a target first removes the unlocked
// temporaries of that same target. Temporaries are recognised only by their
// full name pattern, the owner and the missing lock, never by a looser
// pattern that could match a user's own file.

// How the temporaries of a target are named, in the target's folder; XXXXXX
// stands for six random letters or digits.
enum class TemporaryStyle {
  // ".<name>.mirelka-XXXXXX": hidden, for small files (subtitles, drafts,
  // settings) that are renamed a moment later.
  hidden,
  // "<stem>.mirelka-part-XXXXXX<extension>": seen beside the target while it
  // is written, for exports that take minutes and may be large; the
  // extension stays last because ffmpeg chooses the container by it.
  visible,
};

// The file that writing to `path` changes: a symbolic link is followed to its
// final target so that the link itself stays a link. A link to nothing gives
// the path where its target would be; only a link that cannot be read or a
// loop of links fails, with the error number.
std::expected<std::string, int> final_target(std::string path);

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string folder_of(const std::string& path);

// Flushes a folder's entries (a rename in it) to disk: 0 or the error
// number. File systems that cannot sync a folder (EINVAL) count as done.
int sync_folder(const std::string& folder);

// Whether `name` (a bare file name) is a temporary of the target named
// `target_name` in the given style.
bool is_temporary_name(const std::string& name, const std::string& target_name, TemporaryStyle style);

// Whether `name` is a temporary, in the given style, of some target in the
// same folder: the whole name follows the pattern, whichever target it names.
bool is_any_temporary_name(const std::string& name, TemporaryStyle style);

// Removes the temporaries of `target` that nobody holds locked and that
// belong to this process's user; gives how many were removed. A folder that
// cannot be read removes nothing.
int remove_leftover_temporaries(const std::string& target, TemporaryStyle style);

// The same for the temporaries of every target in `folder`, in both styles:
// what runs that were killed left there. Only that folder is read.
int remove_leftover_temporaries_in(const std::string& folder);

// A temporary beside a target, created empty (mode 0666 less the umask, as
// any new file) and locked. Removed when the object goes, unless committed.
class ReplacementFile {
 public:
  // Removes the target's leftover temporaries, then creates a new one.
  // `target` is used as given: resolve links with final_target first.
  static std::expected<ReplacementFile, int> create(const std::string& target, TemporaryStyle style);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // Open for writing; stays open (and the lock held) until commit or the end.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const std::string& target() const { return target_; }

  // Writes all of `content` at the current end, resuming after
  // interruptions and partial writes: 0 or the error number.
  int write(std::string_view content) const;

  // Flushes the temporary's content to disk: 0 or the error number.
  int sync() const;

  // Whether the commit may replace a file that is already at the target.
  enum class Overwrite { allowed, refused };

  // Renames the temporary over the target: 0 or the error number (EEXIST
  // when refused and the target's name is taken, by anything). On failure
  // the temporary is removed; either way the object holds nothing
  // afterwards. The folder is not synced here (see sync_folder), so that
  // several renames in one folder share one sync.
  int commit(Overwrite overwrite = Overwrite::allowed);

  // Removes the temporary now.
  void abandon();

 private:
  ReplacementFile(int fd, std::string path, std::string target)
      : fd_(fd), path_(std::move(path)), target_(std::move(target)) {}

  int fd_ = -1;
  std::string path_;
  std::string target_;
};
