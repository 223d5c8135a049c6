/*
 * Turns cue times into a gain curve made of straight lines, then evaluates it, samples it or
 * writes the samples out. ducking_envelope merges the cues into stretches, lays four points around
 * each one and trims the result to the video. envelope_gain_at and sample_envelope read those
 * points and rely on their being in time order; of two points at one time, both take the later
 * one. write_gain_signal stores the sampled floats byte for byte as they lie in memory.
 */
#include "media/ducking_envelope.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/files.h"

namespace {

// The stretches that are lowered, in order (see ducking_envelope).
std::vector<CueSpan> lowered_stretches(const std::vector<CueSpan>& cues, double ramp, double duration) {
  std::vector<CueSpan> cut;
  cut.reserve(cues.size());
  for (const auto& cue : cues) {
    const CueSpan span{std::max(0.0, cue.start), std::min(duration, cue.end)};
    // A cue wholly outside the video turns inside out when clipped: {-3, -1} becomes {0, -1} and
    // is dropped here.
    if (span.end > span.start) cut.push_back(span);
  }
  std::sort(cut.begin(), cut.end(), [](const CueSpan& a, const CueSpan& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<CueSpan> stretches;
  for (const auto& span : cut) {
    if (!stretches.empty()) {
      auto& last = stretches.back();
      const double gap = span.start - last.end;
      // Closer stretches would have crossing ramps and points out of time order. With a ramp of
      // 0.3, {1, 2} and {2.5, 3} are 0.5 apart, under 0.6, and become {1, 3}. The second test
      // matters at ramp 0, where touching cues have a gap of 0 that is not below 0.
      if (gap < 2 * ramp || gap <= 0) {
        // A cue may lie inside an earlier one: {1, 5} followed by {2, 3} must still end at 5.
        last.end = std::max(last.end, span.end);
        continue;
      }
    }
    stretches.push_back(span);
  }
  return stretches;
}

// Needs a.time < b.time, or it divides by zero; callers pick a pair on either side of the time
// they ask for, so a step is never passed.
double between(const GainPoint& a, const GainPoint& b, double time) {
  return a.gain + (b.gain - a.gain) * (time - a.time) / (b.time - a.time);
}

}  // namespace

std::vector<GainPoint> ducking_envelope(const std::vector<CueSpan>& cues, double depth_db, double ramp,
                                        double duration) {
  if (!(duration > 0)) return {};
  const double low = std::pow(10.0, depth_db / 20);
  std::vector<GainPoint> line;
  for (const auto& stretch : lowered_stretches(cues, ramp, duration)) {
    line.insert(line.end(), {{stretch.start - ramp, 1.0}, {stretch.start, low}, {stretch.end, low},
                             {stretch.end + ramp, 1.0}});
  }
  // The curve goes on at full gain before the first point and after the last;
  // it is cut to the video, at 0 with the value just after, at the end with
  // the value just before.
  double first = 1.0;
  std::size_t after_zero = 0;  // the first point past 0
  while (after_zero < line.size() && line[after_zero].time <= 0) ++after_zero;
  if (after_zero > 0) {
    // A cue {0.1, 1} with ramp 0.25 at -20 dB starts its ramp at -0.15, so the gain at 0 is 1 -
    // 0.9 * 0.15 / 0.25 = 0.46.
    first = after_zero < line.size() ? between(line[after_zero - 1], line[after_zero], 0.0) : line[after_zero - 1].gain;
  }
  double final_gain = 1.0;
  const auto at_end = std::find_if(line.begin(), line.end(), [&](const GainPoint& p) { return p.time >= duration; });
  if (at_end != line.end()) {
    final_gain = at_end == line.begin() ? at_end->gain : between(*(at_end - 1), *at_end, duration);
  }
  std::vector<GainPoint> points{{0.0, first}};
  const auto add = [&](const GainPoint& point) {
    // Stretches exactly two ramps apart share their middle point, which is kept once. Equal times
    // with different gains are a step and both stay.
    if (points.back().time != point.time || points.back().gain != point.gain) points.push_back(point);
  };
  for (const auto& point : line) {
    if (point.time > 0 && point.time < duration) add(point);
  }
  add({duration, final_gain});
  return points;
}

double envelope_gain_at(const std::vector<GainPoint>& points, double time) {
  if (points.empty()) return 1.0;
  const auto after = std::upper_bound(points.begin(), points.end(), time,
                                      [](double t, const GainPoint& p) { return t < p.time; });
  if (after == points.begin()) return points.front().gain;
  if (after == points.end()) return points.back().gain;
  return between(*(after - 1), *after, time);
}

std::vector<float> sample_envelope(const std::vector<GainPoint>& points, double rate, double duration) {
  if (!(rate > 0) || !(duration > 0)) return {};
  // The extra one is the sample at time 0: 1.1 s at 4 a second gives ceil(4.4) + 1 = 6 samples,
  // the last at 1.25 s.
  const auto count = static_cast<std::size_t>(std::ceil(duration * rate)) + 1;
  std::vector<float> samples(count);
  // One walk along the points: each sample's segment follows the last one's.
  std::size_t after = 0;  // the first point later than the sample
  for (std::size_t i = 0; i < count; ++i) {
    // Computed from the index rather than summed up, so rounding errors don't build up over a long
    // video.
    const double time = static_cast<double>(i) / rate;
    while (after < points.size() && points[after].time <= time) ++after;
    double gain = 1.0;
    if (!points.empty()) {
      if (after == 0) gain = points.front().gain;
      else if (after == points.size()) gain = points.back().gain;
      else gain = between(points[after - 1], points[after], time);
    }
    samples[i] = static_cast<float>(gain);
  }
  return samples;
}

std::expected<void, std::string> write_gain_signal(const std::string& path, const std::vector<float>& samples) {
  static_assert(std::endian::native == std::endian::little, "the gain signal is written as f32le");
  static_assert(std::numeric_limits<float>::is_iec559);
  // O_EXCL makes the open fail when the name exists, even as a symbolic link, so nothing already
  // there is overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const auto failed = [&](int error) {
    return std::unexpected("BGM を下げるための一時ファイルを書けません (" + path + "): " + std::strerror(error));
  };
  if (fd < 0) return failed(errno);
  const int error = write_all(fd, std::string_view(reinterpret_cast<const char*>(samples.data()),
                                                   samples.size() * sizeof(float)));
  // The descriptor is closed even after a failed write. The write's error was saved beforehand and
  // takes precedence over one from close.
  if (::close(fd) != 0 && error == 0) return failed(errno);
  if (error != 0) return failed(error);
  return {};
}
