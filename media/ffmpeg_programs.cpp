/*
 * Gives both program names defaults that are looked up through PATH.
 */
#include "media/ffmpeg_programs.h"

std::string FFMPEG_BIN = "ffmpeg";
std::string FFPROBE_BIN = "ffprobe";
