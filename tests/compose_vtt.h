#pragma once

#include <string>
#include <vector>

#include "bridge/subtitle_files.h"

namespace test_support {

// The cues written back as the editor page writes them: an identifier line
// when there is one, the timing line, the text lines, a blank line between
// cues. For the tests and the fuzz target of the WebVTT reader.
inline std::string compose_vtt(const std::vector<Cue>& cues) {
  std::string text = "WEBVTT\n";
  for (const auto& cue : cues) {
    text += "\n";
    if (!cue.id.empty()) text += cue.id + "\n";
    text += cue.start + " --> " + cue.end + "\n";
    for (const auto& line : cue.lines) text += line + "\n";
  }
  return text;
}

}  // namespace test_support
