/*
 * Runs real programs such as /bin/sh, /bin/cat and ffmpeg through run_process and checks what the
 * caller gets back: bytes, exit status, signal, description and whether a child is left over.
 * run_process blocks until its child has ended, so tests that cancel from outside put the run on a
 * std::async thread. There the script writes its own pid to a file, the test waits for that pid,
 * cancels, and collects the result through finish_within, which kills the child's group if the run
 * overstays. The process checks read /proc, so they need Linux.
 */
#include "media/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/support.h"

namespace {

using namespace std::chrono_literals;
using test_support::pid_written_to;
using test_support::ScratchDir;
using Clock = std::chrono::steady_clock;

// Sends the program's own standard error to a file while it exists.
class StandardErrorToFile {
 public:
  // saved_ is declared before file_ and so is set first; it holds the only way back once dup2 has
  // replaced descriptor 2. The swap is for the whole process, so whatever run_process copies to
  // STDERR_FILENO in inherit mode lands in the file.
  explicit StandardErrorToFile(const std::string& path)
      : saved_(::dup(STDERR_FILENO)), file_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)) {
    ::dup2(file_, STDERR_FILENO);
  }
  // Descriptor 2 is put back before the other two are closed; it then refers to the original
  // stream by itself, so closing saved_ does not affect it.
  ~StandardErrorToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(file_);
  }
  // A copy would restore and close the same descriptors a second time.
  StandardErrorToFile(const StandardErrorToFile&) = delete;
  StandardErrorToFile& operator=(const StandardErrorToFile&) = delete;

 private:
  int saved_;
  int file_;
};

// Whether a process is gone: no longer there, or a zombie waiting for init.
bool gone(pid_t pid) {
  const auto stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold spaces or ')', so the last ')' is the one that counts.
  // In "1234 (sh) Z 1" it is at index 8, and the state letter is two further on, at 10.
  const auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

// Waits until a process is gone, up to a limit.
bool ends_within(pid_t pid, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  // The process is looked at before the clock, so even a limit of zero gets one check.
  while (!gone(pid)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits for a run on another thread; one that overruns the limit fails the
// test, and its child is killed so that the test does not hang.
template <typename Result>
Result finish_within(std::future<Result>& run, Clock::duration limit, pid_t child) {
  if (run.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the run did not end in time";
    // The child leads its own group, so the negative pid reaches its descendants too. The guard
    // matters: a pid of 0 would signal the test's own group, and -1 would become process 1.
    if (child > 0) ::kill(-child, SIGKILL);
  }
  // Blocks until the run has really returned, and rethrows whatever it threw.
  return run.get();
}

// The shell finishes standard output before it touches standard error, so a reader that waited for
// the end of standard error first would hang. At 64 KiB a read, the 3000000 bytes take at least 46
// reads.
TEST(RunProcess, CapturesBothStreamsWithoutDeadlock) {
  // Far more than a pipe buffer on both streams at once.
  auto result = run_process(
      {"/bin/sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' o; head -c 2000000 /dev/zero | tr '\\0' e >&2"},
      StreamMode::capture, StreamMode::capture);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->standard_output, std::string(3000000, 'o'));
  EXPECT_EQ(result->standard_error, std::string(2000000, 'e'));
}

TEST(RunProcess, PassesArgumentsWithoutShell) {
  // A shell would expand $HOME and *, and strip the quotes around q; execve hands them over as
  // they are.
  auto result = run_process({"/bin/echo", "a b", "$HOME", "'q'", "*"}, StreamMode::capture,
                            StreamMode::capture);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->standard_output, "a b $HOME 'q' *\n");
}

TEST(RunProcess, FindsBareNamesThroughPathAndInheritsEnvironment) {
  ::setenv("MIRELKA_TEST_VALUE", "inherited", 1);
  // With no slash in "sh", locate_program searches PATH. The variable has to be set before this
  // call, because the child gets the environment as it stands when the run starts.
  auto result = run_process({"sh", "-c", "printf %s \"$MIRELKA_TEST_VALUE\""}, StreamMode::capture,
                            StreamMode::discard);
  ::unsetenv("MIRELKA_TEST_VALUE");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->standard_output, "inherited");
}

TEST(RunProcess, NonZeroExitNamesCommandStatusAndReason) {
  auto result = run_process({"/bin/sh", "-c", "echo 'first'; echo 'the reason' >&2; exit 3"},
                            StreamMode::capture, StreamMode::capture);
  ASSERT_FALSE(result);
  // The reason in parentheses is the last line of captured standard error, so "first", written to
  // standard output, must not appear.
  EXPECT_EQ(result.error(),
            "コマンドが終了コード 3 で失敗しました: /bin/sh -c echo 'first'; echo 'the reason' >&2; exit 3 "
            "(the reason)");
}

TEST(RunProcess, ProgramThatCannotStartFails) {
  ScratchDir dir;
  // The two names fail at different points: the bare one in the PATH lookup, before any fork, and
  // the one with a slash in execve, whose errno comes back through the report pipe.
  for (const auto& program : {std::string("mirelka-no-such-program"), dir.file("missing")}) {
    auto result = run_process({program, "-x"}, StreamMode::discard, StreamMode::discard);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(program + " -x"), std::string::npos) << result.error();
  }
}

TEST(RunProcess, DiscardedAndInheritedStreams) {
  ::testing::internal::CaptureStdout();
  auto discarded = run_process({"/bin/sh", "-c", "echo hidden"}, StreamMode::discard, StreamMode::discard);
  // An inherited stream without a callback gets no pipe: the child writes straight to descriptor
  // 1, which gtest has redirected by now.
  auto inherited = run_process({"/bin/sh", "-c", "echo shown"}, StreamMode::inherit, StreamMode::discard);
  // Fetched before the assertions, since a failing ASSERT returns at once and would leave standard
  // output redirected.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(discarded);
  ASSERT_TRUE(inherited);
  EXPECT_EQ(discarded->standard_output, "");
  EXPECT_EQ(printed, "shown\n");
}

TEST(RunProcess, StandardInputIsEmpty) {
  // cat copies its input until the end, so it returns at once only because /dev/null is already at
  // its end.
  auto result = run_process({"/bin/cat"}, StreamMode::capture, StreamMode::capture);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->standard_output, "");
}

TEST(RunProcess, KilledBySignalIsAFailure) {
  auto result = run_process({"/bin/sh", "-c", "kill -9 $$"}, StreamMode::discard, StreamMode::discard);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "コマンドがシグナル 9 で終了しました: /bin/sh -c kill -9 $$");
}

TEST(RunProcess, AFailureTellsTheExitStatusOrTheSignal) {
  struct Case {
    std::string script;
    int exit_code;
    int signal;
  };
  // One of the two numbers stays 0 in each case: a process ended by a signal has no exit status.
  for (const Case& c : {Case{"exit 3", 3, 0}, Case{"kill -9 $$", 0, 9}, Case{"kill -15 $$", 0, 15}}) {
    SCOPED_TRACE(c.script);
    RunOptions options;
    options.standard_error = StreamMode::discard;
    const auto result = run_process({"/bin/sh", "-c", c.script}, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ProcessFailure::Kind::failed);
    EXPECT_EQ(result.error().exit_code, c.exit_code);
    EXPECT_EQ(result.error().signal, c.signal);
  }
}

TEST(RunProcess, StandardErrorReachesTheCallbackAndItsStreamUnchanged) {
  ScratchDir dir;
  // Status-line ends, bytes that are not text, more than a pipe holds, and
  // no newline at the end.
  std::string bytes = "frame=1 time=00:00:01.00 \r";
  // The length is given because the text starts with a NUL; without it the string would be empty.
  bytes += std::string("\0\xff\xfe\r\n", 5);
  for (int i = 0; bytes.size() < 300000; ++i) bytes += "line " + std::to_string(i) + "\r";
  bytes += "last, no newline";
  const auto source = dir.file("bytes");
  test_support::write_file(source, bytes);

  struct Case {
    StreamMode mode;
    bool passed_on;  // reaches the program's standard error
    bool captured;
  };
  for (const auto& c : {Case{StreamMode::inherit, true, false}, Case{StreamMode::capture, false, true},
                        Case{StreamMode::discard, false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    std::string received;
    int pieces = 0;
    RunOptions options;
    options.standard_output = StreamMode::capture;
    options.standard_error = c.mode;
    // Called on the thread that called run_process, here the test's own, so these locals need no
    // lock.
    options.on_standard_error = [&](std::string_view piece) {
      received.append(piece);
      ++pieces;
    };
    const auto shown = dir.file("stderr");
    std::expected<ProcessOutput, ProcessFailure> result;
    {
      StandardErrorToFile redirect(shown);
      // The path travels as an argument, which sh -c exposes as $0, so it needs no quoting inside
      // the script.
      result = run_process({"/bin/sh", "-c", "echo out; cat \"$0\" >&2", source}, options);
    }
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(result->standard_output, "out\n");
    EXPECT_TRUE(received == bytes) << received.size() << " bytes of " << bytes.size();
    EXPECT_GT(pieces, 1);
    // Opening with O_TRUNC empties the file for each case, so nothing from the previous mode can
    // show up here.
    EXPECT_TRUE(test_support::read_file(shown) == (c.passed_on ? bytes : "")) << "passed on";
    EXPECT_TRUE(result->standard_error == (c.captured ? bytes : "")) << "captured";
  }
}

TEST(RunProcess, StandardOutputReachesTheCallbackInPiecesAsItArrives) {
  ScratchDir dir;
  // More than a pipe holds and than one read takes, with NUL bytes.
  std::string bytes;
  for (int i = 0; bytes.size() < 200000; ++i) bytes += std::string("\0\x01", 2) + std::to_string(i);
  const auto source = dir.file("bytes");
  test_support::write_file(source, bytes);
  for (const StreamMode mode : {StreamMode::capture, StreamMode::discard}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::string received;
    std::size_t largest_piece = 0;
    RunOptions options;
    options.standard_output = mode;
    options.standard_error = StreamMode::capture;
    options.on_standard_output = [&](std::string_view piece) {
      received.append(piece);
      largest_piece = std::max(largest_piece, piece.size());
    };
    const auto result = run_process({"/bin/sh", "-c", "cat \"$0\"; echo err >&2", source}, options);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_TRUE(received == bytes) << received.size() << " bytes of " << bytes.size();
    // take reads into a buffer of this size and makes one callback per read.
    EXPECT_LE(largest_piece, 64u * 1024);
    EXPECT_TRUE(result->standard_output == (mode == StreamMode::capture ? bytes : "")) << "captured";
    EXPECT_EQ(result->standard_error, "err\n");
  }
}

TEST(RunProcess, CancelStopsARunningFfmpegCleanly) {
  ScratchDir dir;
  const auto pid_file = dir.file("pid");
  // Declared before the future: locals go in reverse order and a std::async future waits for its
  // thread when destroyed, so the control outlives the run that points to it.
  RunControl control;
  std::mutex mutex;
  std::condition_variable reported;
  std::string seen;
  RunOptions options;
  options.standard_error = StreamMode::capture;
  options.control = &control;
  options.on_standard_error = [&](std::string_view bytes) {
    std::lock_guard lock(mutex);
    seen.append(bytes);
    reported.notify_all();
  };
  // Ten minutes of sound at its own pace: only a cancel ends it soon.
  auto run = std::async(std::launch::async, [&] {
    // exec keeps the pid, so the number the shell wrote is ffmpeg's own.
    return run_process({"/bin/sh", "-c",
                        "echo $$ > \"$0\"; exec ffmpeg -hide_banner -nostdin -re -f lavfi -i sine=duration=600 "
                        "-f null -",
                        pid_file},
                       options);
  });
  const pid_t child = pid_written_to(pid_file);
  ASSERT_GT(child, 0);
  {
    std::unique_lock lock(mutex);
    // Waits for a progress line, so that the cancel meets ffmpeg at work and not the shell or
    // ffmpeg's start-up. The lock is needed as the callback runs on the other thread.
    EXPECT_TRUE(reported.wait_for(lock, 30s, [&] { return seen.find("time=") != std::string::npos; }));
  }
  control.cancel();
  const auto result = finish_within(run, 20s, child);
  ASSERT_FALSE(result);
  // A cancelled run whose child exits with 0 counts as a success, so this also relies on ffmpeg
  // ending with another status.
  EXPECT_EQ(result.error().kind, ProcessFailure::Kind::cancelled);
  EXPECT_TRUE(result.error().started);
  EXPECT_EQ(result.error().description.rfind("コマンドを中止しました: /bin/sh -c ", 0), 0) << result.error().description;
  // ffmpeg's own word that SIGINT stopped it.
  std::lock_guard lock(mutex);
  EXPECT_NE(seen.find("received signal 2"), std::string::npos) << seen.substr(seen.size() - std::min<std::size_t>(seen.size(), 300));
  EXPECT_TRUE(gone(child));
}

TEST(RunProcess, AChildIgnoringTheStopRequestIsKilledAfterTheGrace) {
  ScratchDir dir;
  const auto shell_pid = dir.file("shell");
  const auto sleeper_pid = dir.file("sleeper");
  RunControl control;
  RunOptions options;
  options.standard_error = StreamMode::capture;  // the grandchild holds the pipe too
  options.control = &control;
  auto run = std::async(std::launch::async, [&] {
    return run_process({"/bin/sh", "-c",
                        "trap '' INT; sleep 30 & echo $! > \"$1\"; echo $$ > \"$0\"; wait", shell_pid,
                        sleeper_pid},
                       options);
  });
  const pid_t shell = pid_written_to(shell_pid);
  const pid_t sleeper = pid_written_to(sleeper_pid);
  ASSERT_GT(shell, 0);
  ASSERT_GT(sleeper, 0);
  const auto cancelled_at = Clock::now();
  control.cancel();
  const auto result = finish_within(run, 20s, shell);
  // The time was taken before cancel, and the run starts its 2000 ms only after noticing it, so an
  // earlier end would mean the grace was cut short.
  EXPECT_GE(Clock::now() - cancelled_at, kStopGrace);  // SIGINT alone could not end it
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProcessFailure::Kind::cancelled);
  EXPECT_TRUE(gone(shell));
  // The run reaps only the shell. The sleeper dies from the group's SIGKILL but is not waited for
  // by the run, so it may take a moment to vanish.
  EXPECT_TRUE(ends_within(sleeper, 10s)) << "the child's own child survived";
}

TEST(RunProcess, ACancelledControlStartsNothing) {
  ScratchDir dir;
  RunControl control;
  control.cancel();
  RunOptions options;
  options.control = &control;
  const auto result = run_process({"/bin/sh", "-c", "touch \"$0\"", dir.file("ran")}, options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ProcessFailure::Kind::cancelled);
  EXPECT_FALSE(result.error().started);
  EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
}

TEST(RunProcess, ACallbackThatThrowsEndsTheRunAndReachesTheCaller) {
  ScratchDir dir;
  const auto pid_file = dir.file("pid");
  RunOptions options;
  options.standard_error = StreamMode::discard;
  // A callback forces a pipe even in discard mode. The throw is caught in take, which kills the
  // group; it is rethrown once the child has been reaped.
  options.on_standard_error = [](std::string_view) { throw std::runtime_error("page gone"); };
  EXPECT_THROW(run_process({"/bin/sh", "-c", "echo $$ > \"$0\"; echo x >&2; exec sleep 30", pid_file}, options),
               std::runtime_error);
  const pid_t child = pid_written_to(pid_file, 1s);  // written before the throw
  ASSERT_GT(child, 0);
  EXPECT_TRUE(gone(child));
}

TEST(RunRegistry, CancelAllStopsEveryRunAndEveryLaterOne) {
  ScratchDir dir;
  // A registry of its own, because cancel_all closes it for good; on the global one, later
  // controls in this process would be born cancelled.
  RunRegistry registry;
  std::vector<std::future<std::expected<ProcessOutput, ProcessFailure>>> runs;
  std::vector<std::string> pid_files;
  for (int i = 0; i < 2; ++i) {
    pid_files.push_back(dir.file("pid" + std::to_string(i)));
    // The file name is captured by value, as the next push_back may move the strings.
    runs.push_back(std::async(std::launch::async, [&registry, file = pid_files.back()] {
      // Lives inside the task, so it leaves the registry when the run returns; that is what
      // cancel_all waits for.
      RunControl control(registry);
      RunOptions options;
      options.control = &control;
      return run_process({"/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 30", file}, options);
    }));
  }
  std::vector<pid_t> children;
  // Having both pids proves that both controls are registered and both children started before the
  // cancel.
  for (const auto& file : pid_files) children.push_back(pid_written_to(file));
  ASSERT_GT(children[0], 0);
  ASSERT_GT(children[1], 0);

  EXPECT_TRUE(registry.cancel_all(20s));
  EXPECT_EQ(registry.size(), 0u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // A control goes just before its task finishes, so the future may become ready slightly after
    // cancel_all returns.
    const auto result = finish_within(runs[i], 5s, children[i]);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ProcessFailure::Kind::cancelled);
    EXPECT_TRUE(gone(children[i]));
  }

  // Once the program is ending, nothing new starts.
  RunControl late(registry);
  EXPECT_TRUE(late.cancelled());
  RunOptions options;
  options.control = &late;
  const auto result = run_process({"/bin/sh", "-c", "touch \"$0\"", dir.file("ran")}, options);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().started);
  EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
}

TEST(RunRegistry, CancelAllGivesUpAtItsLimit) {
  RunRegistry registry;
  // The waiting thread itself owns this control, so it cannot go away during cancel_all and the
  // full 50 ms pass.
  RunControl held(registry);  // its owner is busy elsewhere and never lets go in time
  EXPECT_FALSE(registry.cancel_all(50ms));
  EXPECT_TRUE(held.cancelled());
  EXPECT_EQ(registry.size(), 1u);
}

TEST(JoinCommand, JoinsWithSingleSpacesWithoutQuoting) {
  // The path with a space can no longer be told from two arguments, so the result is for reading,
  // not for running.
  EXPECT_EQ(join_command({"ffmpeg", "-i", "/a b/c.mp4", "[1:a]x[y]"}), "ffmpeg -i /a b/c.mp4 [1:a]x[y]");
  EXPECT_EQ(join_command({}), "");
}

}  // namespace
