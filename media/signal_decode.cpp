#include "media/signal_decode.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "common/files.h"
#include "common/file_descriptor.h"
#include "media/peaks.h"
#include "media/process.h"
#include "media/signal_levels.h"

namespace {

// Samples taken from the pipe at a time: one read of the runner at most.
constexpr std::size_t kBufferSamples = 32 * 1024;
// How much of ffmpeg's error output is kept, for the reason of a failure:
// its last line is enough, and a broken file can make it print without end.
constexpr std::size_t kErrorTailBytes = 4 * 1024;
// A decode shorter than the audio stream's duration by more than this
// (seconds, or this share of it) ended early.
constexpr double kShortfallSeconds = 1.0;
constexpr double kShortfallShare = 0.02;

FileDescriptor open_for_writing(const std::string& path) {
  return FileDescriptor(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The raw file and the levels, written as the samples arrive.
class SignalWriter {
 public:
  SignalWriter(const SignalDecodeTarget& target, const SignalDecodeEvents& events) : events_(events) {
    raw_ = open_for_writing(target.raw_path);
    if (raw_.get() < 0) {
      throw std::runtime_error(errno_text("音声データのファイルを開けません (" + target.raw_path + ")"));
    }
    if (target.level_paths.empty()) return;
    if (target.level_paths.size() != kSignalLevelBlocks.size()) {
      fail_levels("波形の段階ファイルの数が合いません。");
      return;
    }
    for (std::size_t k = 0; k < kSignalLevelBlocks.size(); ++k) {
      levels_.push_back({LevelBuilder(kSignalLevelBlocks[k]), open_for_writing(target.level_paths[k]), {}});
      if (levels_.back().file.get() < 0) {
        fail_levels(errno_text("波形の段階ファイルを開けません (" + target.level_paths[k] + ")"));
        return;
      }
      // A piece completes at most this many blocks, and one more.
      levels_.back().pairs.reserve(kBufferSamples / kSignalLevelBlocks[k] + 2);
    }
  }

  // Takes the next bytes from the pipe, a piece of any size.
  void take(std::string_view bytes) {
    while (!bytes.empty()) {
      auto* buffer = reinterpret_cast<char*>(buffer_.data());
      const std::size_t room = kBufferSamples * 2 - carried_;
      const std::size_t count = std::min(room, bytes.size());
      std::memcpy(buffer + carried_, bytes.data(), count);
      bytes.remove_prefix(count);
      const std::size_t available = carried_ + count;
      const std::size_t samples = available / 2;
      write_samples(std::span<const std::int16_t>(buffer_.data(), samples));
      carried_ = available % 2;
      // An odd byte waits for the other half of its sample.
      if (carried_ != 0) buffer[0] = buffer[available - 1];
    }
  }

  // The levels' last partial blocks, once the decode has ended.
  void finish() {
    for (Level& level : levels_) {
      if (const auto partial = level.builder.partial()) level.pairs.push_back(*partial);
    }
    write_levels();
  }

  std::uint64_t samples() const { return samples_; }

 private:
  struct Level {
    LevelBuilder builder;
    FileDescriptor file;
    std::vector<SamplePair> pairs;  // the blocks completed by the current piece
  };

  void write_samples(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    // A sample that cannot be stored ends the decode (the runner stops ffmpeg).
    if (write_all(raw_.get(), {reinterpret_cast<const char*>(samples.data()), samples.size_bytes()}) != 0) {
      throw std::runtime_error(errno_text("音声データを書き込めません"));
    }
    for (Level& level : levels_) level.builder.add(samples, level.pairs);
    write_levels();
    samples_ += samples.size();
    if (events_.decoded) events_.decoded(samples_);
  }

  void write_levels() {
    for (Level& level : levels_) {
      const std::string_view bytes(reinterpret_cast<const char*>(level.pairs.data()),
                                   level.pairs.size() * sizeof(SamplePair));
      level.pairs.clear();
      if (write_all(level.file.get(), bytes) != 0) {
        fail_levels(errno_text("波形の段階ファイルを書き込めません"));
        return;
      }
    }
  }

  void fail_levels(const std::string& description) {
    levels_.clear();
    if (events_.levels_failed) events_.levels_failed(description);
  }

  const SignalDecodeEvents& events_;
  FileDescriptor raw_;
  std::vector<Level> levels_;  // empty when none are written
  std::vector<std::int16_t> buffer_ = std::vector<std::int16_t>(kBufferSamples);
  std::size_t carried_ = 0;  // bytes at the buffer's start from the previous piece (0 or 1)
  std::uint64_t samples_ = 0;
};

std::string failure_reason(const ProcessFailure& failure, const std::string& error_tail) {
  if (failure.signal != 0) return "ffmpeg がシグナル " + std::to_string(failure.signal) + " で終了しました";
  if (failure.exit_code != 0) {
    std::string reason = "ffmpeg が終了コード " + std::to_string(failure.exit_code) + " で終了しました";
    if (const std::string line = last_line(error_tail); !line.empty()) reason += ": " + line;
    return reason;
  }
  return failure.description;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace

SignalDecodeResult decode_signal(const std::string& video_path, const SignalDecodeTarget& target,
                                 double audio_seconds, RunControl& control, const SignalDecodeEvents& events) {
  SignalDecodeResult result;
  std::optional<SignalWriter> writer;
  try {
    writer.emplace(target, events);
  } catch (const std::runtime_error& error) {
    result.failure = result.reason = error.what();
    return result;
  }
  std::string error_tail;
  RunOptions options;
  options.standard_output = StreamMode::discard;
  options.standard_error = StreamMode::discard;
  options.control = &control;
  options.on_standard_output = [&](std::string_view bytes) { writer->take(bytes); };
  options.on_standard_error = [&](std::string_view bytes) {
    error_tail.append(bytes);
    if (error_tail.size() > kErrorTailBytes) error_tail.erase(0, error_tail.size() - kErrorTailBytes);
  };
  // The waveform's own command, with one option more: on a pipe ffmpeg
  // otherwise writes every packet on its own (some 170 bytes: 28,000 writes
  // for ten minutes of sound, a quarter more time); unflushed, it writes
  // its 32 KiB buffer at a time. The bytes are the same.
  std::vector<std::string> command = waveform_decode_command(video_path, "pipe:1");
  command.insert(command.end() - 1, {"-flush_packets", "0"});
  std::expected<ProcessOutput, ProcessFailure> run;
  try {
    run = run_process(command, options);
  } catch (const std::runtime_error& error) {
    // The raw file could not be written; the runner has ended ffmpeg.
    result.samples = writer->samples();
    result.failure = std::string(error.what()) + " (" + join_command(command) + ")";
    result.reason = error.what();
    return result;
  }
  result.samples = writer->samples();
  if (!run && run.error().kind == ProcessFailure::Kind::cancelled) {
    result.stopped = true;
    return result;
  }
  writer->finish();
  if (!run) {
    result.failure = run.error().description;
    if (const std::string line = last_line(error_tail); !line.empty()) result.failure += " (" + line + ")";
    result.reason = failure_reason(run.error(), error_tail);
    return result;
  }
  const double decoded_seconds = static_cast<double>(result.samples) / kDecodedSampleRate;
  if (audio_seconds > 0 &&
      decoded_seconds < audio_seconds - std::max(kShortfallSeconds, kShortfallShare * audio_seconds)) {
    result.reason = "ファイルが途中で終わっています: " + seconds_text(decoded_seconds) + " 秒 / " +
                    seconds_text(audio_seconds) + " 秒";
    result.failure = result.reason + " (" + video_path + ")";
    return result;
  }
  result.complete = true;
  return result;
}
