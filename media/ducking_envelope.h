#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

// The music stepping aside under the subtitles: an envelope of gain over the
// video's time, lowered by a depth during every cue and back to full between
// them. The page builds the same envelope (html/src/model/ducking.ts); both
// are checked against one table (media/testdata/ducking_envelope_cases.json).
// Ramps are straight lines in linear gain, as the page's Web Audio preview
// draws them.

// A cue's times, seconds.
struct CueSpan {
  double start = 0.0;
  double end = 0.0;
};

// Where the envelope bends: between two points the gain is a straight line.
struct GainPoint {
  double time = 0.0;  // seconds of the video
  double gain = 1.0;  // linear; 1 is the music as mixed without ducking
};

struct DuckingSettings {
  double depth_db = -12.0;  // how far the music goes down under a cue, dB (≤ 0)
  double ramp = 0.3;        // seconds of each ramp: down before a cue, up after it
  std::vector<CueSpan> cues;
};

// The envelope from 0 to `duration` seconds: the music at `depth_db` during
// every cue, ramping linearly over `ramp` seconds before each lowered
// stretch and after it, full elsewhere. Cues are cut to the video, empty
// ones dropped, and those closer than twice the ramp (touching or
// overlapping included) joined into one stretch. Two points at one time are
// a step; the first point is at 0, the last at `duration`. Empty when
// `duration` is not positive.
std::vector<GainPoint> ducking_envelope(const std::vector<CueSpan>& cues, double depth_db, double ramp,
                                        double duration);

// The envelope's gain at `time` (after a step, the value after it); 1 without points.
double envelope_gain_at(const std::vector<GainPoint>& points, double time);

// The envelope sampled at `rate` samples a second: sample i holds the gain at
// i / rate, from 0 through the first sample at or after `duration`.
std::vector<float> sample_envelope(const std::vector<GainPoint>& points, double rate, double duration);

// Writes `samples` as raw 32-bit little-endian floats to a new file at
// `path` (made with mode 0600, refused when the name is taken). Fails with a
// description for the user.
std::expected<void, std::string> write_gain_signal(const std::string& path, const std::vector<float>& samples);
