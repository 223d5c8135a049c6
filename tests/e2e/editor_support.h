#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/webdriver_client.h"

// What the end-to-end tests of the editor share: keys and text through the
// X server, the page's questions, the drafts on disk and the programs and
// page processes running.
namespace e2e {

// window.mirelkaEditor.state(): the cues, the selection, whether unsaved.
nlohmann::json editor_state(WebDriverSession& session);

// Runs a command by name (as a key would) and gives what it resolved to.
nlohmann::json run_command(WebDriverSession& session, const std::string& name);

// Starts a command without waiting for it (one that asks a question first).
void start_command(WebDriverSession& session, const std::string& name);

// Waits until the status bar's message starts with `prefix`; gives it.
std::string wait_for_status(WebDriverSession& session, const std::string& prefix);

// The draft files kept for videos named `video_name` (scripts/e2e points
// XDG_STATE_HOME into the artifacts).
std::vector<std::string> drafts_of(const std::string& video_name);

// Keys go through the X server to the focused window, as a user's would.
// Each call returns once the page has seen the chord's keys let go (a
// listener of the test counts key releases, one per key of the chord), so
// that what the test reads next already shows what the keys did.
void press(WebDriverSession& session, const std::string& chord);

// Types into the focused field and returns once the field shows the text.
void type_text(WebDriverSession& session, const std::string& text);

// Gives the main window the keyboard and returns once the page has it.
void focus_main_window(WebDriverSession& session);

// Waits until a question in the page (any of them, when one stands over
// another) contains `text_in_it`.
void wait_for_dialog(WebDriverSession& session, const std::string& text_in_it);

// Clicks the button `choice` of the question on top and waits until that
// question has gone.
void choose(WebDriverSession& session, const std::string& choice);

// The pid of the program that the driver started for `video` (its first
// argument or its executable is the program, one of the other arguments
// the video), or 0.
pid_t program_for(const std::string& video);

// The processes below `ancestor` (children, their children...), each with its
// command line.
std::vector<std::pair<pid_t, std::vector<std::string>>> descendants_of(pid_t ancestor);

// The processes running the pages of `program` (its WebKitWebProcess children).
std::vector<pid_t> web_processes_of(pid_t program);

}  // namespace e2e
