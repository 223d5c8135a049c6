#pragma once

// Shared helpers for the tests: scratch folders, generated media, fake
// programs, captured output.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace test_support {

// A fresh folder under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Options of a generated clip (lavfi sources, a few frames a second).
struct ClipSpec {
  double seconds = 2.0;
  bool with_video = true;
  bool with_audio = true;
  std::string video_codec = "libx264";  // "libvpx" for WebM
  std::string audio_codec = "aac";      // "libopus" for WebM, "libmp3lame" for MP3
};

// Writes a small clip with ffmpeg; fails the current test if ffmpeg fails.
void make_clip(const std::string& path, const ClipSpec& clip = {});

// Runs ffprobe and gives its trimmed standard output.
std::string probe(const std::vector<std::string>& arguments);

// Writes a shell script and makes it executable.
void write_script(const std::string& path, const std::string& body);

// A stand-in for ffmpeg at `path` that writes part of a decode ("abcd") to its
// last argument (the output), records that argument in `arguments_file`,
// prints `error_text` (if any) and exits 1.
void write_failing_decoder(const std::string& path, const std::string& arguments_file,
                           const std::string& error_text = "");

std::string read_file(const std::string& path);
// The names in a folder (not below it), sorted.
std::set<std::string> names_in(const std::filesystem::path& folder);
void write_file(const std::string& path, const std::string& content);

// The process id a child wrote to `path` with "echo $$ > path", once the
// whole line is there; 0 if it does not come within `limit`.
pid_t pid_written_to(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs `body` in a forked child process and gives the text it returned, for
// what a test must not do to its own process (lower a resource limit, say).
// The child ends with _exit, running no destructors of the test's objects;
// a child that throws or dies fails the current test and gives "".
std::string run_in_child(const std::function<std::string()>& body);

// A forked child process that runs `setup` and then waits to be killed, as
// a program killed in the middle of its work. The constructor returns once
// `setup` has run in the child (ready()) or the child has ended without
// finishing it; kill() ends the child with SIGKILL and reaps it, as the
// destructor does when it is still there.
class ChildUntilKilled {
 public:
  explicit ChildUntilKilled(const std::function<void()>& setup);
  ~ChildUntilKilled();
  ChildUntilKilled(const ChildUntilKilled&) = delete;
  ChildUntilKilled& operator=(const ChildUntilKilled&) = delete;
  bool ready() const { return ready_; }
  void kill();

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Runs `call` on a thread of its own and waits up to `limit` for it: true
// when it returned in time. A call still blocked then, presumably opening
// the FIFO `fifo` for reading, is released by opening the FIFO for writing
// (and closing it again) until it returns, so that the test can end.
bool returns_within(std::chrono::seconds limit, const std::string& fifo, const std::function<void()>& call);

// Number of lines in text that begin with prefix.
int count_lines_starting_with(const std::string& text, const std::string& prefix);

// Sets FFMPEG_BIN and FFPROBE_BIN for one test and restores them afterwards.
class ProgramsOverride {
 public:
  ProgramsOverride(std::string ffmpeg, std::string ffprobe);
  ~ProgramsOverride();
  ProgramsOverride(const ProgramsOverride&) = delete;
  ProgramsOverride& operator=(const ProgramsOverride&) = delete;

 private:
  std::string saved_ffmpeg_;
  std::string saved_ffprobe_;
};

}  // namespace test_support
