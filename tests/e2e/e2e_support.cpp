/*
 * Drives the program for the end-to-end tests from outside: through WebDriver sessions, through
 * xdotool on the X windows, and as directly forked children. A start goes from start_editor to
 * start_driven_program, which retries once and hooks a clean-up to the session's end that finds
 * leftovers by their exact command line in /proc. Waits are polling loops against a steady-clock
 * deadline; most throw a runtime_error when it passes, which ends the test with a message. The
 * paths, port and artifacts folder come from one Environment value, built at the first call of
 * environment(), so the variables must be set before that.
 */
#include "tests/e2e/e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "media/process.h"
#include "tests/support.h"

namespace e2e {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Resolved from the running executable rather than the working directory, so the helper programs
// beside it are found wherever the tests are started from.
std::filesystem::path tests_directory() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// An empty value counts as unset: it would otherwise turn up later as an empty path or a failed
// number conversion, far from its cause.
std::string required_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: run the end-to-end tests with scripts/e2e");
  }
  return value;
}

// For commands whose failure must stop the test: the error text of run_process becomes the
// exception's message. fill_in_dialog relies on this being a runtime_error, which it catches
// around Return.
void run_checked(const std::vector<std::string>& argv) {
  auto result = run_process(argv, StreamMode::capture, StreamMode::capture);
  if (!result) throw std::runtime_error(result.error());
}

// The last lines the driver's log gained since it was `from` bytes long.
std::string driver_log_since(std::uintmax_t from) {
  const std::string text = test_support::read_file(driver_log().string());
  // Also covers a log that is missing or shorter than the mark, where substr would throw for a
  // start beyond the end.
  if (from >= text.size()) return "(nothing)";
  std::string added = text.substr(static_cast<std::size_t>(from));
  constexpr std::size_t kLongest = 6000;
  // The tail is kept because the last lines are nearest to the failure: of 10000 added bytes the
  // first 4000 give way to "...".
  if (added.size() > kLongest) added = "...\n" + added.substr(added.size() - kLongest);
  return added;
}

// The ids of the mapped windows there are now.
std::set<std::string> visible_windows() {
  // The empty pattern matches whatever name a window has. The set also sorts the ids, which
  // std::ranges::includes needs of both its ranges.
  const auto all = find_windows("");
  return {all.begin(), all.end()};
}

}  // namespace

// The static is filled by the first call and shared by the later ones. If a variable is missing
// the lambda throws, the static stays uninitialised, and the next call tries again.
const Environment& environment() {
  static const Environment values = [] {
    const auto here = tests_directory();
    Environment found;
    found.driver_port = std::stoi(required_variable("MIRELKA_E2E_DRIVER_PORT"));
    const char* program = std::getenv("MIRELKA_E2E_PROGRAM");
    found.program = program != nullptr ? std::filesystem::path(program) : here / ".." / ".." / "app" / "mirelka";
    // The ".." parts are resolved here because this path is later compared, as text, with the
    // first word of a process's command line. The weak form accepts a path that does not exist
    // yet.
    found.program = std::filesystem::weakly_canonical(found.program);
    found.probe = here / "mirelka_shell_probe";
    found.close_request = here / "mirelka_send_close_request";
    found.drag_source = here / "mirelka_drag_source";
    found.artifacts = required_variable("MIRELKA_E2E_ARTIFACTS");
    std::filesystem::create_directories(found.artifacts);
    return found;
  }();
  return values;
}

std::filesystem::path driver_log() { return environment().artifacts / "driver.log"; }

// A log that cannot be read counts as 0 bytes instead of throwing, so a mark taken before the log
// exists makes driver_log_since show it from its start.
std::uintmax_t driver_log_size() {
  std::error_code error;
  const auto size = std::filesystem::file_size(driver_log(), error);
  return error ? 0 : size;
}

void save_screen(const std::string& name) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return;
  // One frame is grabbed, over an earlier file of the same name. The result is dropped on purpose:
  // fill_in_dialog calls this just before it throws, and a failed grab must not replace that
  // error.
  auto saved = run_process({"ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-i", display, "-frames:v", "1",
                            (environment().artifacts / (name + ".png")).string()},
                           StreamMode::discard, StreamMode::discard);
  (void)saved;
}

// Reads /proc directly. A process with an empty command line, such as a kernel thread, is still
// listed, with no words.
std::vector<std::pair<pid_t, std::vector<std::string>>> running_processes() {
  std::vector<std::pair<pid_t, std::vector<std::string>>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Process folders are the ones named by digits alone; "self" or "meminfo" would make stol
    // throw below.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = test_support::read_file(entry.path().string() + "/cmdline");
    std::vector<std::string> words;
    // Each argument ends with a NUL: "a\0\0b\0" gives "a", "" and "b", so empty arguments keep
    // their place. Without a last NUL, find returns npos, substr stops at the end of the text, and
    // the loop ends.
    for (std::size_t at = 0; at < cmdline.size();) {
      const auto end = cmdline.find('\0', at);
      words.push_back(cmdline.substr(at, end - at));
      at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    found.emplace_back(static_cast<pid_t>(std::stol(name)), std::move(words));
  }
  return found;
}

std::unique_ptr<WebDriverSession> start_driven_program(const std::vector<std::string>& arguments) {
  return start_driven_program(arguments, environment().program);
}

namespace {

// Starts `program` with `all` through the driver, and once more if that fails.
std::unique_ptr<WebDriverSession> start_driven_program_once_or_twice(const std::vector<std::string>& all,
                                                                     const std::filesystem::path& program) {
  // Marked before the start, so that the lines quoted on failure belong to this attempt and not to
  // earlier tests writing to the same log.
  const auto log_start = driver_log_size();
  try {
    return std::make_unique<WebDriverSession>(environment().driver_port, program.string(), all);
  } catch (const std::runtime_error& first) {
    // The program's own lines (such as "cannot open display") are in the
    // driver's log: they are kept and shown, now and with a final failure.
    const std::string first_output = driver_log_since(log_start);
    std::fprintf(stderr, "first start failed, starting again: %s\nthe driver's log meanwhile:\n%s\n", first.what(),
                 first_output.c_str());
    // A new mark keeps the first attempt's lines out of the second's report.
    const auto second_start = driver_log_size();
    try {
      return std::make_unique<WebDriverSession>(environment().driver_port, program.string(), all);
    } catch (const std::runtime_error& second) {
      // Thrown inside the outer handler, where `first` is still alive, so one message can carry
      // both failures.
      throw std::runtime_error("the program did not start in two attempts.\nfirst attempt: " + std::string(first.what()) +
                               "\nthe driver's log meanwhile:\n" + first_output +
                               "\nsecond attempt: " + second.what() + "\nthe driver's log meanwhile:\n" +
                               driver_log_since(second_start));
    }
  }
}

// The processes running exactly `command` (program and arguments).
std::vector<pid_t> processes_running(const std::vector<std::string>& command) {
  std::vector<pid_t> found;
  for (const auto& [pid, words] : running_processes()) {
    // The whole list must be equal, in order: the same program with one argument more or less is
    // not a match.
    if (words == command) found.push_back(pid);
  }
  return found;
}

// Once its session has ended, a program the driver started is expected to
// go within a few seconds. One whose page crashed is left with its window by
// the driver: it would take the focus and the close requests of the tests
// after it, so it is killed, and said so.
void end_leftover_program(const std::vector<std::string>& command) {
  // Polls every 50 ms for up to 10 s and returns as soon as nothing matches. The match is by
  // command, not by process id, so another process started with the same words is waited for, and
  // killed, as well.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!processes_running(command).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Looked up afresh after the wait; when the program has gone by itself the list is empty and
  // nothing is printed.
  for (const pid_t pid : processes_running(command)) {
    std::fprintf(stderr, "the program (pid %d) was still running 10 s after its session ended: killed\n",
                 static_cast<int>(pid));
    ::kill(pid, SIGKILL);
  }
}

}  // namespace

std::unique_ptr<WebDriverSession> start_driven_program(const std::vector<std::string>& arguments,
                                                       const std::filesystem::path& program) {
  std::vector<std::string> all = {"--automation"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto started = start_driven_program_once_or_twice(all, program);
  // This must repeat exactly what the driver was told to start, program first and then
  // "--automation" and the rest, or the clean-up finds nothing.
  std::vector<std::string> command = {program.string()};
  command.insert(command.end(), all.begin(), all.end());
  // The command is captured by value because the hook runs when the session ends, long after this
  // function's locals have gone.
  started->on_end([command] { end_leftover_program(command); });
  return started;
}

namespace {

// Within single quotes the shell takes everything literally except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::filesystem::path program_with_environment(const std::filesystem::path& folder,
                                               const std::vector<std::pair<std::string, std::string>>& variables) {
  std::string script = "#!/bin/bash\n";
  // Values are quoted, but names are written as they are, so a name must be a valid shell variable
  // name.
  for (const auto& [name, value] : variables) script += "export " + name + "=" + shell_quoted(value) + "\n";
  // exec replaces bash, so the program keeps the process id the driver started. With -a "$0" its
  // first word is the script's path, which is what end_leftover_program looks for, and "$@" hands
  // on each argument unsplit.
  script += "exec -a \"$0\" " + shell_quoted(environment().program.string()) + " \"$@\"\n";
  const auto path = folder / "mirelka-with-environment";
  // Written first, then made executable, since the driver runs the file itself.
  test_support::write_file(path.string(), script);
  ::chmod(path.c_str(), 0755);
  return path;
}

std::unique_ptr<WebDriverSession> start_editor(const std::vector<std::string>& arguments) {
  return start_editor(arguments, environment().program);
}

std::unique_ptr<WebDriverSession> start_editor(const std::vector<std::string>& arguments,
                                               const std::filesystem::path& program) {
  auto session = start_driven_program(arguments, program);
  // Until the page has made its editor object the expression gives false, which is neither phase,
  // so polling goes on. The check comes first because the element may not be there to read yet.
  session->wait_for("return window.mirelkaEditor !== undefined && document.getElementById('app').dataset.phase;",
                    [](const json& phase) { return phase == "ready" || phase == "empty"; }, std::chrono::seconds(60),
                    "the editor to load");
  return session;
}

void answer_open_dialog(const std::string& path) {
  const auto dialog = wait_for_window("ファイルを開く");
  // Ctrl+L brings up the location field and Ctrl+A selects its content, so the typed path replaces
  // what was there instead of being added to it.
  fill_in_dialog(dialog, "ファイルを開く", {"ctrl+l", "ctrl+a"}, path);
}

void fill_in_dialog(const std::string& dialog_id, const std::string& pattern,
                    const std::vector<std::string>& field_keys, const std::string& text) {
  // The keys are sent to the dialog's window itself, whichever window has
  // the focus (under load the main window took it back now and then, and
  // the text went to the page), and reach it in order.
  xdotool({"windowfocus", "--sync", dialog_id});
  // Up to three rounds of typing, each with up to three Returns and about 2 s of waiting after
  // each. The loop has no condition of its own: it ends by the return once the dialog has gone, or
  // by the throw in round 3.
  for (int round = 1;; ++round) {
    for (const auto& keys : field_keys) xdotool({"key", "--window", dialog_id, keys});
    xdotool({"type", "--window", dialog_id, "--delay", "20", text});
    // A Return that comes while the field offers its completion of the name
    // only takes the completion; the dialog answers the next one.
    for (int press = 0; press < 3; ++press) {
      // The dialog may close between the last look and this key, and xdotool then fails for a
      // window that no longer exists. Whether the dialog was answered is decided by the search
      // below, not by this error.
      try {
        xdotool({"key", "--window", dialog_id, "Return"});
      } catch (const std::runtime_error&) {
        // Gone meanwhile.
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!find_windows(pattern).empty()) {
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // Asked again because the loop above also ends at its deadline, with the dialog still open.
      if (find_windows(pattern).empty()) return;
    }
    // Still open: the field did not hold the text. A field that has just
    // opened can have its text set once more by GTK after the first keys
    // were typed (seen: the path's leading "/" lost), so the text is typed
    // again over whatever the field holds.
    std::fprintf(stderr, "the dialog \"%s\" is still open after Return: typing \"%s\" again\n", pattern.c_str(),
                 text.c_str());
    // The screen is saved before the throw, while the dialog is still there to be seen.
    if (round == 3) {
      save_screen("dialog-not-answered");
      throw std::runtime_error("the dialog \"" + pattern + "\" did not take \"" + text + "\" (the screen is in " +
                               (environment().artifacts / "dialog-not-answered.png").string() + ")");
    }
  }
}

// WebDriver adds its callback as the last script argument, here `done`. A rejected promise is
// passed back as an ordinary answer with resolved false, so tests can check refusals too; its text
// is the error's message, or the rejected value itself when it has none.
PageAnswer call_page(WebDriverSession& session, const std::string& method, const json& arguments) {
  // The reply crosses WebDriver as text so that its key order survives.
  const json answer = session.execute_async(R"JS(
    const [method, args, done] = arguments;
    window.mirelka[method](...args).then(
      (reply) => done({ resolved: true, text: JSON.stringify(reply) }),
      (error) => done({ resolved: false, text: String(error && error.message || error) }));
  )JS",
                                            json::array({method, arguments}));
  return {answer.at("resolved").get<bool>(), answer.at("text").get<std::string>()};
}

// Parsed as ordered_json because plain json sorts its keys, and the order kept by call_page would
// be lost here.
ordered_json reply_of(const PageAnswer& answer) {
  if (!answer.resolved) throw std::runtime_error("the call was rejected: " + answer.text);
  return ordered_json::parse(answer.text);
}

// In the order of the text: {"b":1,"a":2} gives "b", "a".
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The condition is tested before the clock, so one that already holds returns without sleeping.
// The time is only looked at between calls, so a slow condition can run past the limit.
void wait_until(const std::function<bool()>& condition, std::chrono::seconds limit, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("timed out after " + std::to_string(limit.count()) + " s waiting for " + what);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::vector<std::string> find_windows(const std::string& pattern) {
  // xdotool exits 1 when nothing matches.
  auto result = run_process({"xdotool", "search", "--onlyvisible", "--name", pattern}, StreamMode::capture, StreamMode::capture);
  std::vector<std::string> ids;
  // A failed run and no match look the same to callers, which suits the polling loops: they simply
  // ask again.
  if (!result) return ids;
  std::string line;
  for (const char c : result->standard_output) {
    if (c == '\n') {
      if (!line.empty()) ids.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Takes the last id when the output does not end with a newline.
  if (!line.empty()) ids.push_back(line);
  return ids;
}

// With several matches the first one xdotool lists is returned, so the pattern should be narrow
// enough to name one window.
std::string wait_for_window(const std::string& pattern, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto ids = find_windows(pattern);
    if (!ids.empty()) return ids.front();
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("no window named like \"" + pattern + "\" appeared");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void wait_for_no_window(const std::string& pattern, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!find_windows(pattern).empty()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the window named like \"" + pattern + "\" is still open");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Returns when the helper has sent the request, not when the window has closed; follow it with
// wait_for_no_window or wait_for_close_wait_over.
void request_close(const std::string& window_id) {
  run_checked({environment().close_request.string(), window_id});
}

// The count must be a number and at least 1. A page whose count has already reached 1 passes at
// once.
void wait_for_close_wait_over(WebDriverSession& session) {
  session.wait_for("return window.mirelkaEditor.closing().waitsOver;",
                   [](const nlohmann::json& over) { return over.is_number() && over.get<int>() >= 1; },
                   std::chrono::seconds(30), "the shell's wait for the answer to the close request to end");
}

void xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  run_checked(argv);
}

// The windows are recorded before the click, so the menu can be recognised as the one that was not
// there.
bool inspector_opens_from_context_menu(const std::string& window_id, std::chrono::seconds limit) {
  const auto before = visible_windows();
  xdotool({"mousemove", "--window", window_id, "200", "200"});
  xdotool({"click", "3"});
  // The menu is a window of its own; once it is mapped it has the keyboard.
  const auto menu_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // True while no window is new: with {10, 20} before, {10} or {10, 20} keeps waiting and {10, 20,
  // 30} ends it. Keys sent before the menu is mapped would go elsewhere.
  while (std::ranges::includes(before, visible_windows())) {
    if (std::chrono::steady_clock::now() > menu_deadline) throw std::runtime_error("no context menu appeared");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // In a menu just opened with nothing selected, Up goes round to the last item.
  xdotool({"key", "Up"});
  xdotool({"key", "Return"});
  // The limit starts after the pick, so a menu that was slow to appear does not use it up. Running
  // out of it is an answer, false, and not an error.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!find_windows("^Web Inspector").empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// Picture and tone are generated with the same length, 2.5 being written as "2.500000", and
// -shortest ends the file with the shorter stream. ffmpeg chooses the container from the path's
// extension.
void make_playable_clip(const std::string& path, double seconds) {
  const std::string length = std::to_string(seconds);
  run_checked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=" + length,
               "-f", "lavfi", "-i", "sine=frequency=440:duration=" + length, "-c:v", "libx264", "-preset",
               "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path});
}

// The extension of the path decides the format, so it should end in .wav.
void make_tone(const std::string& path, double seconds) {
  run_checked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "sine=frequency=660:duration=" + std::to_string(seconds), path});
}

// The program is run by execv, which does not search PATH, so argv must have a first element and
// it must be a path. A program that cannot be run does not throw here: the child exits with 127,
// which wait_for_exit reports.
ChildProgram::ChildProgram(const std::vector<std::string>& argv, const std::string& output_file,
                           bool without_display) {
  // Built before the fork, so the child has nothing to allocate for it. The pointers refer to
  // argv's own strings, and execv needs the null at the end.
  std::vector<char*> pointers;
  for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Truncates the output of an earlier run. If the file cannot be opened, the child keeps the
    // streams it inherited.
    const int output = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output >= 0) {
      ::dup2(output, STDOUT_FILENO);
      ::dup2(output, STDERR_FILENO);
    }
    // Changes the child's copy of the environment; the test program keeps its display.
    if (without_display) {
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
    }
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
}

ChildProgram::~ChildProgram() {
  // Once reaped, the process id may belong to another process and must not be signalled. The
  // waitpid after the kill keeps a zombie from staying behind.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Polls without blocking. The status can be collected once: after that waitpid no longer knows the
// child, and a further call runs to its limit and returns nothing.
std::optional<int> ChildProgram::wait_for_exit(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // A death by signal is given as a shell gives it: SIGKILL, 9, becomes 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

namespace {

// The value of `name` in the environment of process `pid`, or "".
std::string environment_of(pid_t pid, const std::string& name) {
  // The kernel shows the environment the process was started with, as NAME=value entries each
  // ended by a NUL.
  const std::string all = test_support::read_file("/proc/" + std::to_string(pid) + "/environ");
  const std::string prefix = name + "=";
  for (std::size_t at = 0; at < all.size();) {
    const auto end = std::min(all.find('\0', at), all.size());
    // Compared at the start of an entry and with the "=", so looking for PATH finds neither
    // "XPATH=" nor "PATHS=".
    if (all.compare(at, prefix.size(), prefix) == 0) return all.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return "";
}

// `name` as found on PATH, as a shell would find it, or `name` itself.
std::string on_path(const std::string& name) {
  // Needed because ChildProgram does not search PATH itself.
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const auto end = std::min(rest.find(':'), rest.size());
    const auto candidate = std::filesystem::path(rest.substr(0, end)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    // Clamped for the last entry, which has no colon: "/usr/bin:/bin" first drops 9 characters,
    // then the 4 that are left, and the loop ends.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return name;
}

// A loopback port that nothing listened on a moment ago, or 0.
int unused_port() {
  // Binding to port 0 lets the kernel choose a free one, and getsockname tells which. The socket
  // is closed without listening, so the driver can bind the port next.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(socket);
  return port;
}

}  // namespace

// If this throws, the members already set are destroyed, so a driver that was started is killed
// and not left running.
AttachedDriver::AttachedDriver(pid_t program) {
  const std::string target = environment_of(program, "WEBKIT_INSPECTOR_SERVER");
  if (target.empty()) throw std::runtime_error("the program has no inspector server to attach to");
  const std::string log = (environment().artifacts / "attached-driver.log").string();
  // The port is free when chosen; another process may take it before the
  // driver does, when the driver ends at once and the next port is tried.
  for (int attempt = 1; attempt <= 3 && !session_; ++attempt) {
    const int port = unused_port();
    if (port == 0) throw std::runtime_error("no loopback port for the attached driver");
    // From the second attempt on, the assignment destroys the previous attempt's child, which
    // kills it if it still runs. The log is truncated each time and so holds the last attempt.
    driver_ = std::make_unique<ChildProgram>(
        std::vector<std::string>{on_path("WebKitWebDriver"), "--port=" + std::to_string(port), "--target=" + target},
        log);
    httplib::Client client("127.0.0.1", port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool listening = false;
    while (!listening && std::chrono::steady_clock::now() < deadline) {
      // Tests whether there is an exit status, not its value: a driver that ended with 0 also ends
      // this wait, and the next port is tried.
      if (driver_->wait_for_exit(std::chrono::seconds(0))) break;
      // A reply with whatever HTTP status will do, since it shows that the port is being served.
      listening = static_cast<bool>(client.Get("/status"));
      if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (listening) session_ = std::make_unique<WebDriverSession>(port);
  }
  if (!session_) throw std::runtime_error("the attached driver did not start (see " + log + ")");
}

}  // namespace e2e
