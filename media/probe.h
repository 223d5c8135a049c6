#pragma once

#include <string>

// Length of a media file in seconds, as ffprobe reads it from the container;
// 0.0 when none is to be had. Runs no program for an empty or missing path;
// logs one "[ERROR] get_media_duration: " line when ffprobe fails or gives
// something that is not a number.
double get_media_duration(const std::string& file_path);

// Whether the file has at least one audio stream. Runs no program for an
// empty or missing path; logs one "[ERROR] has_audio_stream: " line when
// ffprobe fails.
bool has_audio_stream(const std::string& file_path);
