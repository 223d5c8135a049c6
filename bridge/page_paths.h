#pragma once

#include <string>
#include <vector>

// Paths as the page sees them. The page's text is UTF-8, but a path on disk
// is bytes, and a name unpacked from an archive made on Windows is often
// Shift_JIS. Such a name is shown readably and mapped back to its bytes by
// the bridge, for the files it knows (see ApiBridge::resolve_page_path):
// the text the page sends back is never used as a name by itself, since it
// would create another file.

// The path as UTF-8 text: each component that is valid UTF-8 as it is, any
// other decoded as CP932 (Shift_JIS with the Windows extensions) where that
// works, else with U+FFFD for every byte that is not UTF-8.
std::string display_path(const std::string& path);

// The text with each of `paths` that display_path shows otherwise put as it
// shows it: a description naming a file the way the page names it.
std::string with_paths_shown(std::string text, const std::vector<std::string>& paths);

// Whether the text holds U+FFFD, the mark of bytes lost on the way.
bool holds_replacement_character(const std::string& text);
