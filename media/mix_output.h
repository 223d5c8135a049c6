#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The file an export writes: what is at its name before it starts, and how a
// write that ran out of space shows in ffmpeg's messages.

struct MixOutput {
  std::string target;             // the file written: the output path, or where the link there leads
  bool taken = false;             // the output path names something (a file, or a link even to nothing)
  bool link = false;              // the output path is a symbolic link
  std::optional<mode_t> existing;  // the target is there: its permission bits
};

// Looks at the output path. Fails with a description for the user when it
// cannot be written at all: a symbolic link that cannot be followed, or a
// target that is there but no regular file (a folder, a FIFO, a device).
std::expected<MixOutput, std::string> inspect_mix_output(const std::string& output_path);

// "<output> に書き出せません。<why> (<system's description of error>)".
std::string cannot_write_message(const std::string& output_path, std::string_view why, int error);

// The message for an export that ran out of disk space; `existed`: a file
// was there before and is still as it was.
std::string full_disk_message(const std::string& output_path, bool existed);

// Watches ffmpeg's standard error, in pieces as they arrive, for the
// system's words for a full disk or an exhausted quota (ffmpeg prints them
// in the C locale, after the name of what failed to write).
class FullDiskWatch {
 public:
  void feed(std::string_view bytes);
  bool seen() const { return seen_; }

 private:
  std::string tail_;  // the end of what came so far, for words cut between pieces
  bool seen_ = false;
};
