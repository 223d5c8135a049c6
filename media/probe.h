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

// Where the frames of a file's first video stream fall in time, so that an
// edit made at a paused picture can land on the start of the frame shown.
struct FrameTiming {
  double frame_rate = 0;  // frames per second; 0 when the stream has no constant rate or none could be read
  double start_time = 0;  // seconds, presentation time of the first frame
};

// Reads the first video stream's frame rates and start time with ffprobe.
// The rate counts only when the container's base rate and the average rate
// agree; a variable rate gives 0. Never fails: runs no program for an empty or
// missing path, gives {0, 0} without a log line for a file with no video
// stream, and logs one "[ERROR] probe_frame_timing: " line when ffprobe fails
// or prints something that is not its JSON.
FrameTiming probe_frame_timing(const std::string& video_path);

// What opening a video needs to know, from one ffprobe run (JSON output).
struct MediaProbe {
  double duration = 0;        // seconds, the container's, as get_media_duration reads it; 0 when unknown
  bool has_audio = false;     // at least one audio stream
  double audio_duration = 0;  // seconds, the first audio stream's own; 0 when the container gives none
  FrameTiming frame_timing;   // of the first video stream, as probe_frame_timing reads it
};

// Reads the above with one ffprobe run. Never fails: runs no program for an
// empty or missing path, and gives zeros with one "[ERROR] probe_media: "
// line when ffprobe fails or prints something that is not its JSON (a
// duration that is not a number logs that line and leaves the rest).
MediaProbe probe_media(const std::string& file_path);
