/*
 * Sends real keys through xdotool, runs scripts in the page over a WebDriverSession, and reads the
 * draft folder and /proc. Nearly every step ends in a wait on something the page itself reports,
 * so a test can read state straight after the call. The window needs the keyboard before keys are
 * sent, which is what focus_main_window is for. A command that opens a question goes through
 * start_command, then wait_for_dialog, then choose.
 */
#include "tests/e2e/editor_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/e2e/e2e_support.h"
#include "tests/support.h"

namespace e2e {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The parent's pid from /proc/PID/stat ("pid (name) state ppid ..."; the
// name may hold spaces and parentheses, so the fields are read after the last
// ")"), or 0.
pid_t parent_of(pid_t pid) {
  // In "7 (a) S 12 ..." the last ")" is at index 4, so the parent's digits start at index 8. An
  // empty text has no ")" and gives 0.
  const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 4 >= stat.size()) return 0;
  // ") S 1234 ...": the state, then the parent.
  return static_cast<pid_t>(std::atol(stat.c_str() + name_end + 4));
}

// With no dialog open the joined text is empty, not null.
constexpr char kDialogTexts[] =
    "return [...document.querySelectorAll('#modal-root .dialog')].map((d) => d.textContent).join('\\n');";

}  // namespace

std::vector<std::string> drafts_of(const std::string& video_name) {
  const char* state_home = std::getenv("XDG_STATE_HOME");
  std::vector<std::string> found;
  if (state_home == nullptr) return found;
  const std::filesystem::path folder = std::filesystem::path(state_home) / "mirelka" / "drafts";
  std::error_code error;
  // With the error code passed, a folder that does not exist yet gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    // The added dot keeps "clip" from matching the drafts of "clip2".
    if (entry.path().filename().string().starts_with(video_name + ".")) found.push_back(entry.path().string());
  }
  return found;
}

void press(WebDriverSession& session, const std::string& chord) {
  // The count is read before the keys are sent, since a release could otherwise slip in before it.
  // The listener is added once per page and captures on window, ahead of handlers on the elements
  // below.
  const int before = session.execute(R"JS(
    if (window.e2eKeyReleases === undefined) {
      window.e2eKeyReleases = 0;
      window.addEventListener("keyup", () => { window.e2eKeyReleases += 1; }, true);
    }
    return window.e2eKeyReleases;
  )JS");
  xdotool({"key", "--clearmodifiers", chord});
  // "ctrl+comma" holds one "+", so two releases are awaited; "F1" holds none, so one. The plus key
  // itself has to be given by name.
  const int keys = 1 + static_cast<int>(std::count(chord.begin(), chord.end(), '+'));
  session.wait_for("return window.e2eKeyReleases;", [&](const json& seen) { return seen.get<int>() >= before + keys; },
                   10s, "the page to see " + chord);
}

void type_text(WebDriverSession& session, const std::string& text) {
  xdotool({"type", "--delay", "60", text});
  // Only the end is compared, as the field may already have held text before the typing.
  session.wait_for("const f = document.activeElement; return f && typeof f.value === 'string' ? f.value : null;",
                   [&](const json& value) { return value.is_string() && value.get<std::string>().ends_with(text); }, 10s,
                   "the field to show \"" + text + "\"");
}

void focus_main_window(WebDriverSession& session) {
  const auto window = wait_for_window(kMainWindowName);
  // The X server's focus comes first; the page learns of it separately, hence the second wait.
  xdotool({"windowfocus", "--sync", window});
  session.wait_for("return document.hasFocus();", [](const json& focused) { return focused == true; }, 10s,
                   "the page to have the focus");
}

json editor_state(WebDriverSession& session) { return session.execute("return window.mirelkaEditor.state();"); }

json run_command(WebDriverSession& session, const std::string& name) {
  // The driver appends its callback as the last argument, after the name, and the call ends when
  // the command's promise resolves into it.
  return session.execute_async(
      "const done = arguments[arguments.length - 1]; window.mirelkaEditor.run(arguments[0]).then(done);",
      json::array({name}));
}

void start_command(WebDriverSession& session, const std::string& name) {
  // The script returns nothing: a returned promise would hold the call until the question is
  // answered, which the test does only afterwards.
  session.execute("window.mirelkaEditor.run(arguments[0]);", json::array({name}));
}

std::string wait_for_status(WebDriverSession& session, const std::string& prefix) {
  return session
      .wait_for("return document.getElementById('status-message').textContent;",
                [&](const json& text) { return text.is_string() && text.get<std::string>().starts_with(prefix); }, 30s,
                "the status \"" + prefix + "…\"")
      .get<std::string>();
}

void wait_for_dialog(WebDriverSession& session, const std::string& text_in_it) {
  session.wait_for(kDialogTexts,
                   [&](const json& text) { return text.is_string() && text.get<std::string>().find(text_in_it) != std::string::npos; },
                   30s, "a question containing \"" + text_in_it + "\"");
}

void choose(WebDriverSession& session, const std::string& choice) {
  // The question answered is marked, so that another one opening at once
  // in its place is not taken for it.
  session.execute("document.querySelector('#modal-root .backdrop:last-child').dataset.answered = '1';");
  // The choice is placed inside a quoted CSS selector, so it must not contain a single quote.
  session.click("#modal-root .backdrop:last-child button[data-choice='" + choice + "']");
  // A question opened in the meantime carries no mark, so the count reaches 0 even while that one
  // is showing.
  session.wait_for("return document.querySelectorAll('#modal-root .backdrop[data-answered]').length;",
                   [&](const json& count) { return count.get<int>() == 0; }, 30s, "the question to close");
}

pid_t program_for(const std::string& video) {
  const auto& program = environment().program;
  for (const auto& [pid, arguments] : running_processes()) {
    // The emptiness test must come first, because begin() + 1 is invalid on an empty list. The
    // video has to equal a whole argument.
    if (arguments.empty() || std::find(arguments.begin() + 1, arguments.end(), video) == arguments.end()) continue;
    // A program started through a script (program_with_environment) keeps
    // the script's name as its first argument.
    std::error_code error;
    // If the link cannot be read, only the first argument decides.
    const auto executable = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (arguments.front() == program.string() || (!error && executable == program)) return pid;
  }
  return 0;
}

std::vector<std::pair<pid_t, std::vector<std::string>>> descendants_of(pid_t ancestor) {
  std::vector<std::pair<pid_t, std::vector<std::string>>> found;
  for (auto& [pid, words] : running_processes()) {
    pid_t above = pid;
    // Climbs from each process towards the root. With parents 50 → 40 → 30 and ancestor 30,
    // process 50 matches on the second step. The ancestor itself is not listed, as the climb
    // starts at its parent. Pass a real pid: 0 is also what parent_of gives on failure.
    for (int depth = 0; depth < 64 && above > 1; ++depth) {
      above = parent_of(above);
      if (above == ancestor) {
        // Moving the words out is fine here because the break leaves this process at once.
        found.emplace_back(pid, std::move(words));
        break;
      }
    }
  }
  return found;
}

std::vector<pid_t> web_processes_of(pid_t program) {
  std::vector<pid_t> found;
  for (const auto& [pid, words] : running_processes()) {
    // Compares the end of the first word, which may be a full path, and accepts direct children
    // only, unlike descendants_of.
    if (!words.empty() && words.front().ends_with("WebKitWebProcess") && parent_of(pid) == program) found.push_back(pid);
  }
  return found;
}

}  // namespace e2e
