/*
 * Drives the editor page with small scripts run through the WebDriver session and reads their JSON
 * results back. A command is either awaited or only started; one that asks a question is started,
 * then met with wait_for_dialog and answered with choose. Drafts are looked up on disk, without
 * the session.
 */
#include "tests/e2e/editor_steps.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace e2e {

using namespace std::chrono_literals;
using nlohmann::json;

json editor_state(WebDriverSession& session) { return session.execute("return window.mirelkaEditor.state();"); }

json run_command(WebDriverSession& session, const std::string& name) {
  return session.execute_async(
      "const done = arguments[arguments.length - 1]; window.mirelkaEditor.run(arguments[0]).then(done);",
      json::array({name}));
}

void start_command(WebDriverSession& session, const std::string& name) {
  // No return here: WebDriver waits for a promise that a script returns, so the call would block
  // until the question was answered.
  session.execute("window.mirelkaEditor.run(arguments[0]);", json::array({name}));
}

void wait_for_dialog(WebDriverSession& session, const std::string& text_in_it) {
  session.wait_for("const d = document.querySelector('#modal-root .dialog'); return d ? d.textContent : null;",
                   [&](const json& text) {
                     return text.is_string() && text.get<std::string>().find(text_in_it) != std::string::npos;
                   },
                   30s, "a question containing \"" + text_in_it + "\"");
}

void choose(WebDriverSession& session, const std::string& choice) {
  session.click("#modal-root button[data-choice='" + choice + "']");
  session.wait_for("return document.querySelector('#modal-root .dialog') === null;",
                   [](const json& gone) { return gone == true; }, 30s, "the question to close");
}

std::string wait_for_status(WebDriverSession& session, const std::string& prefix) {
  return session
      .wait_for("return document.getElementById('status-message').textContent;",
                [&](const json& text) { return text.is_string() && text.get<std::string>().starts_with(prefix); }, 30s,
                "the status \"" + prefix + "…\"")
      .get<std::string>();
}

std::vector<std::string> drafts_of(const std::string& video_name) {
  const char* state_home = std::getenv("XDG_STATE_HOME");
  std::vector<std::string> found;
  if (state_home == nullptr) return found;
  const std::filesystem::path folder = std::filesystem::path(state_home) / "mirelka" / "drafts";
  std::error_code error;
  // With the error code, a missing folder gives an empty range instead of an exception, so no
  // drafts are found. The dot in the prefix keeps "a.mp4" from matching "a.mp42.x".
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(video_name + ".")) found.push_back(entry.path().string());
  }
  return found;
}

}  // namespace e2e
