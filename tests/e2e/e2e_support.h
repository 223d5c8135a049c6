#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/webdriver_client.h"

// What the end-to-end tests share: where the program and the driver are,
// calls into the page, the X windows, generated media and programs started
// directly.
namespace e2e {

struct Environment {
  int driver_port;                      // MIRELKA_E2E_DRIVER_PORT
  std::filesystem::path program;        // the mirelka executable
  std::filesystem::path probe;          // the shell probe
  std::filesystem::path close_request;  // sends WM_DELETE_WINDOW
  std::filesystem::path drag_source;    // a window to drag a file from
  std::filesystem::path artifacts;      // MIRELKA_E2E_ARTIFACTS: screenshots
};

// Read once from the environment that scripts/e2e sets; the tools are taken
// from beside this test program.
const Environment& environment();

// Starts the program through the driver with --automation and `arguments`.
// A second attempt follows a session that does not start: once in many runs
// under Xvfb, the program could not open the display (its driver log shows
// the one line it prints then, and the next start worked), and the driver
// waits for a window that never comes. The failure and what the driver's log
// gained meanwhile (the program's own lines) go to standard error when it
// happens, and into the exception when the second attempt fails too.
std::unique_ptr<WebDriverSession> start_driven_program(const std::vector<std::string>& arguments);
// The same with another build of the program (an unpacked package, say).
std::unique_ptr<WebDriverSession> start_driven_program(const std::vector<std::string>& arguments,
                                                       const std::filesystem::path& program);

// A script in `folder` that starts the program with `variables` set: the
// driver starts the programs with its own environment, which some tests
// change. The program is given the script's name as its own, so that the
// tests' clean-up finds it by the command it was started with.
std::filesystem::path program_with_environment(const std::filesystem::path& folder,
                                               const std::vector<std::pair<std::string, std::string>>& variables);

// Starts the program and waits until the editor page has loaded: its video
// shown ("ready"), or the empty state when there is none ("empty").
std::unique_ptr<WebDriverSession> start_editor(const std::vector<std::string>& arguments);
// The same with another program (a script that starts the program in an
// environment of its own, say).
std::unique_ptr<WebDriverSession> start_editor(const std::vector<std::string>& arguments,
                                               const std::filesystem::path& program);

// Answers the open-file dialog that is opening ("ファイルを開く") with `path`,
// typed into its location field through the X server, as a user would, and
// waits until the dialog has gone.
void answer_open_dialog(const std::string& path);

// Answers a file dialog (the window `dialog_id`, named like `pattern`): the
// `field_keys` that select its text field's content (Ctrl+L and Ctrl+A for
// the location of an open dialog, Ctrl+A for a save dialog's name), then
// `text` typed and Return, until the dialog has gone; fails, with the
// screen saved into the artifacts, if it does not go.
void fill_in_dialog(const std::string& dialog_id, const std::string& pattern,
                    const std::vector<std::string>& field_keys, const std::string& text);

// The main window's title, as an xdotool --name pattern.
inline constexpr char kMainWindowName[] = "^Mirelka \\(";

// A call of window.mirelka.<method>(...arguments) in the page: the reply as
// JSON text, or the message the page's promise was rejected with.
struct PageAnswer {
  bool resolved = false;
  std::string text;
};
PageAnswer call_page(WebDriverSession& session, const std::string& method,
                     const nlohmann::json& arguments = nlohmann::json::array());

// The reply of a call that must resolve, keys in the order they arrived.
nlohmann::ordered_json reply_of(const PageAnswer& answer);
std::vector<std::string> keys_of(const nlohmann::ordered_json& object);

// Polls `condition` (every 100 ms) until it holds; throws, naming `what`,
// after `limit`.
void wait_until(const std::function<bool()>& condition, std::chrono::seconds limit, const std::string& what);

// Mapped X windows whose name matches `pattern` (xdotool search --onlyvisible
// --name): a dialog that has been hidden no longer counts.
std::vector<std::string> find_windows(const std::string& pattern);

// The driver's log (scripts/e2e writes it into the artifacts), where the
// programs it starts print too, and its size in bytes.
std::filesystem::path driver_log();
std::uintmax_t driver_log_size();

// The whole screen as NAME.png in the artifacts, for what the page's own
// screenshot cannot show (a native dialog, the window's own bars); best effort.
void save_screen(const std::string& name);

// Every running process with its command line (program and arguments).
std::vector<std::pair<pid_t, std::vector<std::string>>> running_processes();
std::string wait_for_window(const std::string& pattern, std::chrono::seconds limit = std::chrono::seconds(60));
void wait_for_no_window(const std::string& pattern, std::chrono::seconds limit = std::chrono::seconds(60));
void request_close(const std::string& window_id);
// Waits until the shell's wait for the page's answer to a close request has
// run out with the window kept (the page counts the shell's word of it).
void wait_for_close_wait_over(WebDriverSession& session);
void xdotool(const std::vector<std::string>& arguments);

// Opens the page's context menu in the window (a right click 200 px inside
// its top-left corner), picks the last item, and tells whether a web
// inspector window opens within `limit`. With developer tools allowed the
// last item is "Inspect Element"; without, it is never that.
bool inspector_opens_from_context_menu(const std::string& window_id,
                                       std::chrono::seconds limit = std::chrono::seconds(5));

// A clip the page's player can play: H.264 4:2:0 and AAC in MP4.
void make_playable_clip(const std::string& path, double seconds);
// A WAV file with a tone.
void make_tone(const std::string& path, double seconds);

// A program started directly (not through the driver), its standard output
// and error in a file. Killed by its process id if still running at the end.
class ChildProgram {
 public:
  ChildProgram(const std::vector<std::string>& argv, const std::string& output_file, bool without_display = false);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // The exit status, or nothing if the program has not ended within `limit`.
  std::optional<int> wait_for_exit(std::chrono::seconds limit);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A WebKitWebDriver of the test's own, attached to a running program that
// the driver of scripts/e2e started (through the inspector server named in
// the program's environment), with a session on it. That driver ends a
// session whose page process died ("session deleted because of page crash
// or hang") but leaves the program running: the page the program loads again
// is reached this way. The driver's output goes to the artifacts.
class AttachedDriver {
 public:
  explicit AttachedDriver(pid_t program);
  AttachedDriver(const AttachedDriver&) = delete;
  AttachedDriver& operator=(const AttachedDriver&) = delete;

  WebDriverSession& session() { return *session_; }

 private:
  std::unique_ptr<ChildProgram> driver_;
  std::unique_ptr<WebDriverSession> session_;  // ends before the driver
};

}  // namespace e2e
