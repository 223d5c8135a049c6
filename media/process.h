#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// What happens to one of the child's output streams.
enum class StreamMode {
  capture,  // collected into ProcessOutput
  discard,  // sent to /dev/null
  inherit,  // shares the program's own stream
};

struct ProcessOutput {
  std::string standard_output;  // empty unless captured
  std::string standard_error;   // empty unless captured
};

class RunControl;

// Every RunControl alive, so that the program can stop all its children when
// it ends. The program has one (global()); tests make their own.
class RunRegistry {
 public:
  RunRegistry() = default;
  RunRegistry(const RunRegistry&) = delete;
  RunRegistry& operator=(const RunRegistry&) = delete;

  // The program's registry; never destroyed.
  static RunRegistry& global();

  // Cancels every control alive and every one made from now on (their runs
  // stop, or never start), then waits until all of them are gone or `limit`
  // has passed. True when all are gone. Any thread but one that owns a
  // control.
  bool cancel_all(std::chrono::milliseconds limit);

  // Controls alive now.
  std::size_t size() const;

 private:
  friend class RunControl;
  void add(RunControl* control);
  void remove(RunControl* control);

  mutable std::mutex mutex_;
  std::condition_variable emptied_;
  std::vector<RunControl*> controls_;  // guarded by mutex_
  bool closed_ = false;                // guarded by mutex_
};

// Stops runs from another thread. A control may serve several runs, one
// after another or at once; once cancelled it stays cancelled, and a run
// given a cancelled control does not start. Lives in its registry from its
// construction to its destruction, so a control that covers more than one run
// (checks and cleanup between them included) keeps the program's end waiting
// until the whole of it is done.
class RunControl {
 public:
  explicit RunControl(RunRegistry& registry = RunRegistry::global());
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // Asks the children of its runs to stop (SIGINT, to which ffmpeg answers
  // by finishing its output and ending); one that is still there after the
  // grace period is killed (SIGKILL). Any thread; async-signal-safe.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

  // Readable once cancelled (an eventfd that is never drained).
  int wake_descriptor() const { return wake_fd_; }

 private:
  RunRegistry& registry_;
  std::atomic<bool> cancelled_{false};
  int wake_fd_;
};

// How long a cancelled child has to end after SIGINT before it is killed.
inline constexpr std::chrono::milliseconds kStopGrace{2000};

struct RunOptions {
  StreamMode standard_output = StreamMode::inherit;
  StreamMode standard_error = StreamMode::inherit;
  // Stops the run when cancelled; without one the run can still be stopped
  // through the global registry.
  RunControl* control = nullptr;
  // Receives the child's standard error as it arrives, on the calling thread.
  // The stream then comes through a pipe, and `standard_error` still decides
  // where else the bytes go: inherit copies them unchanged to the program's
  // own standard error as they arrive, capture collects them, discard drops
  // them.
  std::function<void(std::string_view bytes)> on_standard_error;
  // Receives the child's standard output as it arrives, on the calling
  // thread, in pieces of at most 64 KiB: the stream then comes through a pipe
  // that the run keeps draining (so a child writing without pause never
  // blocks for long), and `standard_output` decides where else the bytes go
  // as for `on_standard_error`.
  std::function<void(std::string_view bytes)> on_standard_output;
};

struct ProcessFailure {
  enum class Kind {
    failed,     // could not start, non-zero exit, killed by a signal
    cancelled,  // stopped through its RunControl
  };
  Kind kind = Kind::failed;
  std::string description;  // names the command
  bool started = false;     // whether the child was started at all
  int exit_code = 0;        // the child's exit status, when it exited (non-zero)
  int signal = 0;           // the signal that ended the child, when one did
};

// Runs argv[0] with the arguments argv[1..] directly (no shell), with the
// program's environment and working directory and standard input from
// /dev/null, and waits for it without a time limit. Captured streams are read
// concurrently, so a child writing a lot to both never blocks. The child gets
// a process group of its own (a cancel signals the whole group) and is killed
// when the thread that started it ends, which, since this thread waits for
// it, happens only when the whole program dies.
//
// Succeeds only on exit status 0. A cancelled run that did not exit with 0
// fails as cancelled. Otherwise, or when the program cannot be started, fails
// with a description that names the command and its status.
std::expected<ProcessOutput, ProcessFailure> run_process(const std::vector<std::string>& argv,
                                                         const RunOptions& options);

// The same run with only the streams chosen; a failure is its description.
std::expected<ProcessOutput, std::string> run_process(const std::vector<std::string>& argv,
                                                      StreamMode standard_output,
                                                      StreamMode standard_error);

// The last non-empty line of a program's error output (lines end in "\n" or
// "\r"): ffmpeg and ffprobe put the reason for a failure there.
std::string last_line(const std::string& text);

// The arguments joined with single spaces, without quoting (for log lines).
std::string join_command(const std::vector<std::string>& argv);
