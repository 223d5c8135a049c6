#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/webdriver_client.h"

// Steps on the editor page that several end-to-end tests take, through
// window.mirelkaEditor and the page's own questions.
namespace e2e {

// window.mirelkaEditor.state(): the cues, the selection, whether unsaved.
nlohmann::json editor_state(WebDriverSession& session);

// Runs a command by name (as a key would) and gives what it resolved to.
nlohmann::json run_command(WebDriverSession& session, const std::string& name);

// Starts a command without waiting for it (one that asks a question first).
void start_command(WebDriverSession& session, const std::string& name);

// Waits until the page shows a question whose text holds `text_in_it`.
void wait_for_dialog(WebDriverSession& session, const std::string& text_in_it);

// Clicks the question's button for `choice` and waits until it has gone.
void choose(WebDriverSession& session, const std::string& choice);

// Waits until the status bar's message starts with `prefix`; gives it.
std::string wait_for_status(WebDriverSession& session, const std::string& prefix);

// The draft files kept for videos named `video_name` (scripts/e2e points
// XDG_STATE_HOME into the artifacts).
std::vector<std::string> drafts_of(const std::string& video_name);

}  // namespace e2e
