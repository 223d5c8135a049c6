/*
 * Helpers for tests that need scratch files, generated media, fake programs and separate
 * processes. Clips and probes run ffmpeg and ffprobe, while the script writers make shell programs
 * whose paths ProgramsOverride can put in FFMPEG_BIN and FFPROBE_BIN for its lifetime. The process
 * helpers fork and report back through a pipe, where the end of the stream tells the parent that
 * the child is done or gone. Some helpers record a gtest failure, others signal trouble only by
 * their result, so callers have to look at it.
 */
#include "tests/support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <csignal>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "common/files.h"
#include "common/number_format.h"
#include "media/ffmpeg_programs.h"
#include "media/process.h"

namespace test_support {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirelka-test-XXXXXX").string();
  // mkdtemp replaces the X characters inside `pattern` itself, so the string holds the real folder
  // name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

void make_clip(const std::string& path, const ClipSpec& clip) {
  const std::string seconds = format_shortest(clip.seconds);
  std::vector<std::string> command = {"ffmpeg", "-v", "error", "-y"};
  if (clip.with_video) {
    command.insert(command.end(),
                   {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=" + seconds});
  }
  if (clip.with_audio) {
    // A tone that swells and fades, so that the waveform is not flat.
    command.insert(command.end(),
                   {"-f", "lavfi", "-i",
                    "aevalsrc=0.8*sin(2*PI*440*t)*(0.2+0.8*abs(sin(PI*t/" + seconds +
                        "))):s=48000:d=" + seconds});
  }
  if (clip.with_video) {
    command.insert(command.end(), {"-c:v", clip.video_codec});
    if (clip.video_codec == "libx264") command.insert(command.end(), {"-preset", "ultrafast"});
    if (clip.video_codec == "libvpx") command.insert(command.end(), {"-deadline", "realtime"});
  }
  if (clip.with_audio) command.insert(command.end(), {"-c:a", clip.audio_codec});
  command.push_back(path);
  auto result = run_process(command, StreamMode::capture, StreamMode::capture);
  // ASSERT_TRUE leaves only this function; the calling test goes on unless it checks for a fatal
  // failure.
  ASSERT_TRUE(result.has_value()) << result.error();
}

std::string probe(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"ffprobe", "-v", "error"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto result = run_process(command, StreamMode::capture, StreamMode::capture);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
  return result ? trim_ascii_space(result->standard_output) : std::string();
}

void write_script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

void write_failing_decoder(const std::string& path, const std::string& arguments_file,
                           const std::string& error_text) {
  // The empty loop leaves the last argument in `$last`, taken as the output path. The script
  // records that path, leaves four bytes there and exits with 1, like a decoder that breaks off
  // midway. The texts stand inside single quotes, so they must not contain one.
  write_script(path, "for last; do :; done\n"
                     "printf '%s' \"$last\" > '" + arguments_file + "'\n"
                     "printf 'abcd' > \"$last\"\n" +
                     (error_text.empty() ? "" : "echo '" + error_text + "' >&2\n") + "exit 1");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

pid_t pid_written_to(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    const auto text = read_file(path);
    // A missing file reads as empty, and the closing newline shows that the number is complete:
    // "12" may still grow to "1234\n". A result of 0 means the time ran out; it must not reach
    // kill(), where 0 means the caller's own process group.
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

// Runs `body` in a forked copy of the test, so its changes to memory stay there. That includes
// gtest failures it records: only the returned text, an exception or a crash reaches the parent.
std::string run_in_child(const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) {
    ADD_FAILURE() << "pipe failed";
    return "";
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    ADD_FAILURE() << "fork failed";
    return "";
  }
  // The child leaves through _exit, which skips the exit handlers and stream flushes inherited
  // from the parent. Its status is 1 when `body` threw and 2 when the result could not be written.
  if (pid == 0) {
    ::close(ends[0]);
    int status = 0;
    try {
      const std::string result = body();
      if (write_all(ends[1], result) != 0) status = 2;
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  ::close(ends[1]);
  // Reading to the end comes before waitpid, since a child whose result overfills the pipe would
  // block in its write and never exit.
  std::string result;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    result.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The message shows the raw wait status, so on Linux exit code 1 appears as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the child process failed (wait status " << status << ")";
    return "";
  }
  return result;
}

ChildUntilKilled::ChildUntilKilled(const std::function<void()>& setup) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ends[0]);
    try {
      setup();
    } catch (...) {
      ::_exit(1);
    }
    [[maybe_unused]] const auto written = ::write(ends[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ends[1]);
  char sign = 0;
  // If `setup` throws, the child exits without writing, the read meets the end of the stream and
  // `ready_` is false. While `setup` runs, the constructor waits without a limit.
  ready_ = pid_ > 0 && ::read(ends[0], &sign, 1) == 1;
  ::close(ends[0]);
}

ChildUntilKilled::~ChildUntilKilled() { kill(); }

void ChildUntilKilled::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Forgetting the reaped pid makes a second call, such as the destructor's, do nothing; the
  // system may have given the number to another process.
  pid_ = -1;
}

bool returns_within(std::chrono::seconds limit, const std::string& fifo, const std::function<void()>& call) {
  auto running = std::async(std::launch::async, call);
  if (running.wait_for(limit) == std::future_status::ready) {
    running.get();
    return true;
  }
  // A reader blocked in open is waiting for a writer; one that comes and
  // goes lets it read the end of the stream.
  while (running.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    // Without a reader, a nonblocking open for writing fails at once instead of hanging, so the
    // loop tries again until the call ends. A call stuck on something other than `fifo` would keep
    // it here.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  running.get();
  return false;
}

int count_lines_starting_with(const std::string& text, const std::string& prefix) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A last line without a newline counts too: "ab\nb\nabc" has two lines starting with "ab".
    if (line.starts_with(prefix)) ++count;
  }
  return count;
}

ProgramsOverride::ProgramsOverride(std::string ffmpeg, std::string ffprobe)
    : saved_ffmpeg_(FFMPEG_BIN), saved_ffprobe_(FFPROBE_BIN) {
  FFMPEG_BIN = std::move(ffmpeg);
  FFPROBE_BIN = std::move(ffprobe);
}

ProgramsOverride::~ProgramsOverride() {
  // Nested overrides unwind correctly only in reverse order of construction, as scoped objects do.
  FFMPEG_BIN = saved_ffmpeg_;
  FFPROBE_BIN = saved_ffprobe_;
}

}  // namespace test_support
