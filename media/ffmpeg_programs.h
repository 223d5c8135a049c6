#pragma once

#include <string>

// Paths (or bare names, looked up through PATH) of the FFmpeg programs.
// Start-up sets them once, before any other thread runs; afterwards they are
// only read.
extern std::string FFMPEG_BIN;
extern std::string FFPROBE_BIN;
