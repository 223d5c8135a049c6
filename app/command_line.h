#pragma once

#include <string>
#include <vector>

// What the command line asks for besides opening the editor: the usage or
// the version, printed without opening a window (so they work without a
// display). Neither option can name a video file, so the video is still
// taken from the arguments as before when neither is given.
enum class CommandLineRequest { run_editor, help, version };

// The first of "--help" and "--version" among `arguments` (which exclude the
// program's own name) decides; anything else runs the editor.
CommandLineRequest command_line_request(const std::vector<std::string>& arguments);

// A short usage, in Japanese and then in English.
std::string usage_text();

// "mirelka <version>" and a line break.
std::string version_text();
