#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class RunControl;

// The decode of a video's sound for the zoomable waveform while the page
// already shows the video: ffmpeg runs the waveform's decode command
// (peaks.h) with its output on a pipe, and the samples are written to the
// raw file and reduced into the level files (signal_levels.h) as they come,
// through one buffer of a fixed size, so that memory stays flat however
// long the sound is.
//
// A pipe rather than a file that ffmpeg writes and this side follows: the
// bytes that came through the pipe are exactly the bytes written so far, so
// the count of readable samples never runs ahead of the files, and no
// polling is needed. The pipe is drained by the runner's loop all the time
// the decoder runs, so it cannot fill up and hold the decoder. (ffmpeg is
// told not to flush every packet to the pipe; see decode_signal.)

// Where the samples go. The files exist (empty) beforehand.
struct SignalDecodeTarget {
  std::string raw_path;                  // the samples, whole ones only
  std::vector<std::string> level_paths;  // one per kSignalLevelBlocks entry, or none
};

// Told on the decoding thread as the decode goes.
struct SignalDecodeEvents {
  // `samples` whole samples are now in the raw file and, for the blocks they
  // complete, in the level files.
  std::function<void(std::uint64_t samples)> decoded;
  // The level files cannot be written (why, for the log); they are not
  // written to any more, and the raw file goes on.
  std::function<void(const std::string& description)> levels_failed;
};

struct SignalDecodeResult {
  std::uint64_t samples = 0;  // whole samples in the raw file
  bool complete = false;      // decoded to the end of the sound
  bool stopped = false;       // ended through its RunControl
  // When neither complete nor stopped: why, for the log (naming the command),
  // and in a few words for the user.
  std::string failure;
  std::string reason;
};

// Runs the decode until ffmpeg ends or `control` is cancelled. When the
// decode has not stopped, the levels' last partial blocks are written too.
// A decode that succeeds but gives clearly less sound than the audio
// stream's own duration (`audio_seconds`, 0 when unknown) says the file
// ends early (a file cut off, or still being written): ffmpeg reads to the
// end of what is there and does not count that as a failure.
SignalDecodeResult decode_signal(const std::string& video_path, const SignalDecodeTarget& target,
                                 double audio_seconds, RunControl& control, const SignalDecodeEvents& events);
