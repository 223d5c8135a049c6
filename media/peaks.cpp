/*
 * Reduces a video's sound to a short list of peak heights between 0 and 1. extract_audio_peaks
 * checks that there is sound, then decode_peaks makes a temporary file, decode_peaks_into has
 * ffmpeg fill it with mono 16-bit samples, and read_peaks_from_raw_file streams it through a
 * PeakReducer. The reducer must know the total sample count up front, takes the samples in order
 * in pieces of any size, and scales by the loudest peak only in finish. Errors travel up as text
 * until extract_audio_peaks, which logs them and returns zeros.
 */
#include "media/peaks.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/file_descriptor.h"
#include "common/log.h"
#include "common/number_format.h"
#include "media/ffmpeg_programs.h"
#include "media/probe.h"
#include "media/process.h"

static_assert(std::endian::native == std::endian::little,
              "the decoded samples are little-endian and are read in place");

// Slices have equal whole lengths, and samples left over at the end are ignored: 10 samples for 4
// points make 4 slices of 2 and cover 8. With fewer samples than points, each sample is its own
// slice, so 3 samples for 5 points give only 3 values.
PeakReducer::PeakReducer(std::size_t total_samples, int num_points) {
  const std::size_t points = num_points > 0 ? static_cast<std::size_t>(num_points) : 0;
  // At least 1, because this is a divisor here and in add.
  samples_per_point_ = points > 0 ? std::max<std::size_t>(1, total_samples / points) : 1;
  const std::size_t slices =
      std::min(points, (total_samples + samples_per_point_ - 1) / samples_per_point_);
  covered_samples_ = std::min(total_samples, slices * samples_per_point_);
  peaks_.assign(slices, 0);
}

void PeakReducer::add(std::span<const std::int16_t> samples) {
  if (position_ >= covered_samples_) return;
  // Drops samples past the covered range, which would otherwise index beyond the last slice.
  samples = samples.first(std::min(samples.size(), covered_samples_ - position_));
  std::size_t offset = 0;
  while (offset < samples.size()) {
    const std::size_t slice = position_ / samples_per_point_;
    const std::size_t slice_end = (slice + 1) * samples_per_point_;
    // Stops at the slice's end or the piece's, whichever is nearer. With slices of 4 and position
    // 6, a piece of 5 gives 2 samples to slice 1 and 3 to slice 2.
    const std::size_t count = std::min(samples.size() - offset, slice_end - position_);
    // Starts from the stored peak, since an earlier piece may have covered part of this slice.
    std::int32_t peak = peaks_[slice];
    for (const std::int16_t sample : samples.subspan(offset, count)) {
      // Widened before negating: 32768, the magnitude of -32768, does not fit in 16 bits.
      const std::int32_t magnitude = sample < 0 ? -std::int32_t{sample} : std::int32_t{sample};
      peak = std::max(peak, magnitude);
    }
    peaks_[slice] = peak;
    offset += count;
    position_ += count;
  }
}

std::vector<double> PeakReducer::finish() const {
  std::vector<double> values(peaks_.size(), 0.0);
  const std::int32_t max_peak = peaks_.empty() ? 0 : *std::max_element(peaks_.begin(), peaks_.end());
  // Silence stays all zeros and avoids dividing by zero.
  if (max_peak <= 0) return values;
  for (std::size_t i = 0; i < peaks_.size(); ++i) {
    const double ratio = static_cast<double>(peaks_[i]) / static_cast<double>(max_peak);
    // The exponent below 1 lifts quiet parts relative to the loudest: a ratio of 0.25 becomes
    // about 0.379, while 0 and 1 stay put.
    values[i] = round_to_3_decimals(std::pow(ratio, 0.7));
  }
  return values;
}

// For a signal already in memory; gives the same values as the file route, as both use
// PeakReducer.
std::vector<double> compute_peaks(std::span<const std::int16_t> samples, int num_points) {
  PeakReducer reducer(samples.size(), num_points);
  reducer.add(samples);
  return reducer.finish();
}

namespace {

std::vector<double> zeros(int num_points) {
  return std::vector<double>(num_points > 0 ? static_cast<std::size_t>(num_points) : 0, 0.0);
}

std::string errno_text(const std::string& what, int error_number) {
  return what + ": " + std::strerror(error_number);
}

// Removes the named file when it goes out of scope, whatever happened; a
// failure to remove it is ignored.
struct RemoveOnExit {
  std::string path;
  explicit RemoveOnExit(std::string name) : path(std::move(name)) {}
  // A copy would unlink the same path a second time.
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() { ::unlink(path.c_str()); }
};

}  // namespace

std::expected<std::vector<double>, std::string> read_peaks_from_raw_file(const std::string& raw_path,
                                                                         int num_points) {
  FileDescriptor file(::open(raw_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(errno_text("音声データを開けません (" + raw_path + ")", errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return std::unexpected(errno_text("音声データの大きさを読めません (" + raw_path + ")", errno));
  }
  const std::size_t total_samples = static_cast<std::size_t>(info.st_size) / 2;
  // A reducer for no samples would return an empty list; callers get num_points zeros instead.
  if (total_samples == 0) return zeros(num_points);
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  PeakReducer reducer(total_samples, num_points);
  // One buffer for the whole file: fresh memory for every chunk (or for the
  // whole signal) costs far more here than the reduction itself.
  constexpr std::size_t buffer_samples = 64 * 1024;
  std::vector<std::int16_t> buffer(buffer_samples);
  auto* bytes = reinterpret_cast<char*>(buffer.data());
  std::size_t samples_left = total_samples;
  std::size_t carried_bytes = 0;  // an odd byte left from the previous read
  while (samples_left > 0) {
    // Limited to the size measured above, so a file that grows meanwhile is not read further. It
    // is at least 2 and at most 1 byte is carried, so read is never asked for 0 bytes and a result
    // of 0 does mean the end of the file.
    const std::size_t wanted = std::min(buffer_samples, samples_left) * 2;
    const ssize_t got = ::read(file.get(), bytes + carried_bytes, wanted - carried_bytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("音声データを読めません (" + raw_path + ")", errno));
    }
    // The file is now shorter than it was when measured; without this the loop would never end.
    if (got == 0) return std::unexpected("音声データが途中で途切れました (" + raw_path + ")");
    const std::size_t available = carried_bytes + static_cast<std::size_t>(got);
    const std::size_t samples = available / 2;
    reducer.add(std::span<const std::int16_t>(buffer.data(), samples));
    samples_left -= samples;
    carried_bytes = available % 2;
    // A read of 5 bytes holds 2 samples and a half. The fifth byte moves to the front and the next
    // read continues right behind it. This must follow add, because it overwrites the first
    // sample.
    if (carried_bytes != 0) bytes[0] = bytes[available - 1];
  }
  return reducer.finish();
}

// -y is needed because decode_peaks has already created the output file. The mono s16le output
// matches the 16-bit samples the reader expects.
std::vector<std::string> waveform_decode_command(const std::string& video_path, const std::string& output) {
  return {FFMPEG_BIN, "-y", "-i", video_path, "-vn", "-ac", "1", "-ar", std::to_string(kDecodedSampleRate),
          "-f", "s16le", "-acodec", "pcm_s16le", output};
}

std::expected<std::vector<double>, std::string> decode_peaks(
    const std::string& video_path, int num_points,
    const std::function<void(const std::string& raw_path)>& before_decoding) {
  gchar* created_name = nullptr;
  GError* error = nullptr;
  // A private name (mkstemp) in the system's temporary directory, never a
  // predictable one that another user could plant a link under.
  const int fd = g_file_open_tmp("mirelka-waveform-XXXXXX.raw", &created_name, &error);
  if (fd < 0) {
    std::string description = std::string("一時ファイルを作成できません: ") + error->message;
    g_error_free(error);
    return std::unexpected(description);
  }
  ::close(fd);
  // Holds its own copy of the name, so the GLib string can be freed next. The file is removed on
  // every return from here, after the peaks have been read.
  RemoveOnExit temporary{created_name};
  g_free(created_name);
  return decode_peaks_into(video_path, temporary.path, num_points, before_decoding);
}

// Leaves raw_path in place, so removing it is up to the caller. The callback may be empty;
// otherwise it gets the path before the decoder starts.
std::expected<std::vector<double>, std::string> decode_peaks_into(
    const std::string& video_path, const std::string& raw_path, int num_points,
    const std::function<void(const std::string& raw_path)>& before_decoding) {
  if (before_decoding) before_decoding(raw_path);
  // The decoder writes to a file rather than a pipe that would have to be
  // drained while it runs.
  auto decoded = run_process(waveform_decode_command(video_path, raw_path), StreamMode::discard, StreamMode::discard);
  if (!decoded) return std::unexpected(decoded.error());
  return read_peaks_from_raw_file(raw_path, num_points);
}

// Callers see no error: a video without sound, one without a positive duration and a failed decode
// all give num_points zeros, and only the last is logged.
std::vector<double> extract_audio_peaks(const std::string& video_path, int num_points) {
  if (!has_audio_stream(video_path)) return zeros(num_points);
  if (get_media_duration(video_path) <= 0.0) return zeros(num_points);
  auto peaks = decode_peaks(video_path, num_points);
  if (!peaks) {
    log_error("extract_audio_peaks", peaks.error());
    return zeros(num_points);
  }
  // Moves the list out; returning *peaks directly would copy it.
  return std::move(*peaks);
}
