#pragma once

#include <string>
#include <string_view>

// A file-name pattern of a dialog filter ("*.mp4", "*.*") as the GTK file
// chooser takes it. GTK 3 matches patterns case-sensitively, so each letter
// becomes a bracket of its two cases ("*.[mM][pP]4") and Clip.MOV is listed
// under "*.mov"; "*.*" means every file, named or not, and becomes "*".
std::string dialog_glob(std::string_view pattern);
