#include "media/process.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>

#include "common/files.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 64 * 1024;
// Without a pidfd (old kernels) the end of the child is looked for this often.
constexpr int kExitPollMilliseconds = 50;


void close_descriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One end of a pipe that the parent reads: non-blocking, so that the loop
// can drain it after the child has gone without waiting for an end that a
// grandchild holding the other end might never give.
struct Reader {
  int fd = -1;
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { close_descriptor(fd); }
  bool open() const { return fd >= 0; }
};

// Descriptors that the child's standard streams are set to, or -1 to keep
// the program's own. All close on exec in the parent.
struct ChildStreams {
  int input = -1;
  int output = -1;
  int error = -1;
  ~ChildStreams() {
    close_descriptor(input);
    close_descriptor(output);
    close_descriptor(error);
  }
};

// Everything the child needs, prepared before fork: between fork and exec
// the child may only make async-signal-safe calls (no allocation).
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  pid_t parent = 0;
  int streams[3] = {-1, -1, -1};
  int report_fd = -1;  // exec's failure (errno) goes here
  int highest_fd = 1024;
};

[[noreturn]] void run_child(const ChildPlan& plan) {
  // Nothing blocked; a cancel's SIGINT and a broken pipe act as usual even
  // when the program ignores them.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGINT, &default_action, nullptr);
  sigaction(SIGPIPE, &default_action, nullptr);

  // A group of its own, so that a cancel reaches whatever it starts too.
  setpgid(0, 0);
  // Killed if the thread that started it ends: that thread waits for the
  // child, so it ends early only when the program dies. The parent may have
  // died before the request was made; then the signal will never come.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != plan.parent) _exit(127);

  for (int target = 0; target < 3; ++target) {
    int source = plan.streams[target];
    if (source < 0) continue;
    // A source that is itself one of the three would be overwritten before
    // its turn.
    if (source < 3) source = fcntl(source, F_DUPFD, 3);
    if (source < 0 || dup2(source, target) < 0) _exit(127);
  }
  // Only the three streams reach the program.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd <= plan.highest_fd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  execve(plan.program, plan.argv, environ);
  const int error = errno;
  ssize_t ignored = write(plan.report_fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// A pipe whose both ends close on exec; `read_end_nonblocking` for the
// parent's side.
bool make_pipe(int ends[2], bool read_end_nonblocking) {
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  if (read_end_nonblocking) fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  return true;
}

int highest_descriptor() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65535;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1;
}

// The program to execute: a name with a slash as it is, a bare name looked
// up through PATH as the environment has it now.
std::optional<std::string> locate_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  gchar* found = g_find_program_in_path(name.c_str());
  if (found == nullptr) return std::nullopt;
  std::string path = found;
  g_free(found);
  return path;
}

// Signals the child's group (the child and whatever it started); the child
// alone if it has left the group.
void signal_child(pid_t pid, int signal) {
  if (kill(-pid, signal) != 0) kill(pid, signal);
}

// Reaps the child however the run ends, so that no child outlives its run.
struct ChildGuard {
  pid_t pid = -1;
  bool reaped = false;
  ~ChildGuard() {
    if (pid <= 0 || reaped) return;
    signal_child(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

ProcessFailure failed(std::string description, bool started) {
  return {ProcessFailure::Kind::failed, std::move(description), started};
}

}  // namespace

// --- Registry and control ----------------------------------------------------

RunRegistry& RunRegistry::global() {
  static auto* registry = new RunRegistry;
  return *registry;
}

void RunRegistry::add(RunControl* control) {
  std::lock_guard lock(mutex_);
  controls_.push_back(control);
  if (closed_) control->cancel();
}

void RunRegistry::remove(RunControl* control) {
  {
    std::lock_guard lock(mutex_);
    std::erase(controls_, control);
  }
  emptied_.notify_all();
}

std::size_t RunRegistry::size() const {
  std::lock_guard lock(mutex_);
  return controls_.size();
}

bool RunRegistry::cancel_all(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  for (RunControl* control : controls_) control->cancel();
  return emptied_.wait_for(lock, limit, [&] { return controls_.empty(); });
}

RunControl::RunControl(RunRegistry& registry)
    : registry_(registry), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  registry_.add(this);
}

RunControl::~RunControl() {
  registry_.remove(this);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void RunControl::cancel() {
  cancelled_.store(true);
  if (wake_fd_ >= 0) {
    const eventfd_t one = 1;
    ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }
}

// --- Running -------------------------------------------------------------------

std::string last_line(const std::string& text) {
  auto end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return {};
  auto begin = text.find_last_of("\r\n", end);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(begin, end - begin + 1);
}

std::string join_command(const std::vector<std::string>& argv) {
  std::string command;
  for (const auto& argument : argv) {
    if (!command.empty()) command += ' ';
    command += argument;
  }
  return command;
}

std::expected<ProcessOutput, ProcessFailure> run_process(const std::vector<std::string>& argv,
                                                         const RunOptions& options) {
  if (argv.empty()) return std::unexpected(failed("起動するプログラムが指定されていません。", false));
  const std::string command = join_command(argv);
  const auto cannot_start = [&](const std::string& reason) {
    return std::unexpected(failed("コマンドを起動できませんでした: " + command + " (" + reason + ")", false));
  };

  std::optional<RunControl> own_control;
  RunControl& control = options.control != nullptr ? *options.control : own_control.emplace();
  if (control.cancelled()) {
    return std::unexpected(ProcessFailure{ProcessFailure::Kind::cancelled, "コマンドを中止しました: " + command, false});
  }

  const auto program = locate_program(argv.front());
  if (!program) return cannot_start(system_message(ENOENT));
  std::vector<char*> c_argv;
  c_argv.reserve(argv.size() + 1);
  for (const auto& argument : argv) c_argv.push_back(const_cast<char*>(argument.c_str()));
  c_argv.push_back(nullptr);

  // The child's streams, and the parent's ends of the pipes.
  ChildStreams child;
  Reader output_reader;
  Reader error_reader;
  const bool output_piped =
      options.standard_output == StreamMode::capture || static_cast<bool>(options.on_standard_output);
  const bool error_piped =
      options.standard_error == StreamMode::capture || static_cast<bool>(options.on_standard_error);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return cannot_start(system_message(errno));
  child.input = null_fd;
  const auto set_up = [&](StreamMode mode, bool piped, Reader& reader, int& child_fd) {
    if (piped) {
      int ends[2];
      if (!make_pipe(ends, true)) return false;
      reader.fd = ends[0];
      child_fd = ends[1];
    } else if (mode == StreamMode::discard) {
      child_fd = fcntl(null_fd, F_DUPFD_CLOEXEC, 3);
      if (child_fd < 0) return false;
    }
    return true;
  };
  if (!set_up(options.standard_output, output_piped, output_reader, child.output) ||
      !set_up(options.standard_error, error_piped, error_reader, child.error)) {
    return cannot_start(system_message(errno));
  }
  int report[2];
  if (!make_pipe(report, false)) return cannot_start(system_message(errno));
  Reader report_reader;
  report_reader.fd = report[0];

  ChildPlan plan;
  plan.program = program->c_str();
  plan.argv = c_argv.data();
  plan.parent = getpid();
  plan.streams[0] = child.input;
  plan.streams[1] = child.output;
  plan.streams[2] = child.error;
  plan.report_fd = report[1];
  plan.highest_fd = highest_descriptor();

  ChildGuard guard;
  guard.pid = fork();
  if (guard.pid < 0) {
    const int error = errno;
    ::close(report[1]);
    return cannot_start(system_message(error));
  }
  if (guard.pid == 0) run_child(plan);

  // Set here too, so that a cancel right after the start reaches the group.
  setpgid(guard.pid, guard.pid);
  ::close(report[1]);
  close_descriptor(child.input);
  close_descriptor(child.output);
  close_descriptor(child.error);

  // The report pipe ends at exec; four bytes on it are exec's failure.
  int exec_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_reader.fd, &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof exec_error)) return cannot_start(system_message(exec_error));

  // Readable when the child ends, so that the loop sleeps in poll alone.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, guard.pid, 0));
  struct PidfdCloser {
    int& fd;
    ~PidfdCloser() { close_descriptor(fd); }
  } pidfd_closer{pidfd};

  ProcessOutput output;
  std::exception_ptr callback_failure;
  // Reads what the pipe holds: one buffer's worth while the child runs (so
  // that a chatty stream cannot hold up the other or a cancel), everything
  // once it has ended.
  const auto take = [&](Reader& reader, bool is_error, bool drain) {
    char buffer[kReadSize];
    for (;;) {
      const ssize_t n = ::read(reader.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        close_descriptor(reader.fd);
        return;
      }
      const std::string_view bytes(buffer, static_cast<std::size_t>(n));
      const StreamMode mode = is_error ? options.standard_error : options.standard_output;
      const auto& callback = is_error ? options.on_standard_error : options.on_standard_output;
      if (mode == StreamMode::inherit) (void)write_all(is_error ? STDERR_FILENO : STDOUT_FILENO, bytes);
      if (mode == StreamMode::capture) (is_error ? output.standard_error : output.standard_output).append(bytes);
      if (callback && !callback_failure) {
        try {
          callback(bytes);
        } catch (...) {
          // The run ends at once; the failure goes to the caller afterwards.
          callback_failure = std::current_exception();
          signal_child(guard.pid, SIGKILL);
        }
      }
      if (!drain) return;
    }
  };

  bool signalled = false;
  bool killed = false;
  Clock::time_point kill_at{};
  int status = 0;
  while (!guard.reaped) {
    std::vector<pollfd> watched;
    if (output_reader.open()) watched.push_back({output_reader.fd, POLLIN, 0});
    if (error_reader.open()) watched.push_back({error_reader.fd, POLLIN, 0});
    if (!signalled && control.wake_descriptor() >= 0) watched.push_back({control.wake_descriptor(), POLLIN, 0});
    if (pidfd >= 0) watched.push_back({pidfd, POLLIN, 0});

    int timeout = -1;
    if (pidfd < 0) timeout = kExitPollMilliseconds;
    if (!signalled && control.wake_descriptor() < 0) timeout = kExitPollMilliseconds;
    if (signalled && !killed) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(kill_at - Clock::now()).count();
      const int until_kill = static_cast<int>(std::max<long long>(left, 0));
      timeout = timeout < 0 ? until_kill : std::min(timeout, until_kill);
    }
    if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
      // The guard kills and reaps the child on the way out.
      return std::unexpected(failed("コマンドの終了を待てませんでした: " + command + " (" +
                                    system_message(errno) + ")", true));
    }

    if (output_reader.open()) take(output_reader, false, false);
    if (error_reader.open()) take(error_reader, true, false);

    if (!signalled && control.cancelled()) {
      signal_child(guard.pid, SIGINT);
      signalled = true;
      kill_at = Clock::now() + kStopGrace;
    }
    if (signalled && !killed && Clock::now() >= kill_at) {
      signal_child(guard.pid, SIGKILL);
      killed = true;
    }

    const pid_t ended = waitpid(guard.pid, &status, WNOHANG);
    if (ended == guard.pid) guard.reaped = true;
    if (ended < 0 && errno != EINTR) {
      // Reaped by someone else (SIGCHLD ignored): its status is lost.
      guard.reaped = true;
      return std::unexpected(failed("コマンドの終了を待てませんでした: " + command + " (" +
                                    system_message(errno) + ")", true));
    }
  }
  // Whatever the child wrote before it ended is in the pipes now.
  if (output_reader.open()) take(output_reader, false, true);
  if (error_reader.open()) take(error_reader, true, true);
  if (callback_failure) std::rethrow_exception(callback_failure);

  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  if (signalled) {
    return std::unexpected(ProcessFailure{ProcessFailure::Kind::cancelled, "コマンドを中止しました: " + command, true});
  }
  if (WIFEXITED(status)) {
    std::string description =
        "コマンドが終了コード " + std::to_string(WEXITSTATUS(status)) + " で失敗しました: " + command;
    if (auto reason = last_line(output.standard_error); !reason.empty()) description += " (" + reason + ")";
    ProcessFailure failure = failed(description, true);
    failure.exit_code = WEXITSTATUS(status);
    return std::unexpected(std::move(failure));
  }
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  ProcessFailure failure =
      failed("コマンドがシグナル " + std::to_string(signal) + " で終了しました: " + command, true);
  failure.signal = signal;
  return std::unexpected(std::move(failure));
}

std::expected<ProcessOutput, std::string> run_process(const std::vector<std::string>& argv,
                                                      StreamMode standard_output,
                                                      StreamMode standard_error) {
  RunOptions options;
  options.standard_output = standard_output;
  options.standard_error = standard_error;
  auto result = run_process(argv, options);
  if (!result) return std::unexpected(std::move(result.error().description));
  return std::move(*result);
}
