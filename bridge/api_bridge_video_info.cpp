// The bridge's opening of a video: get_video_info, which probes, decodes the
// waveform and reads the subtitle files side by side, and the subtitle file
// read again on its own.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "bridge/api_bridge.h"
#include "bridge/method_support.h"
#include "bridge/page_paths.h"
#include "bridge/video_paths.h"
#include "bridge/video_subtitles.h"
#include "common/files.h"
#include "common/log.h"
#include "media/peaks.h"
#include "media/probe.h"
#include "stream/stream_access.h"

namespace {

using method_support::failure;
using method_support::names_other_than_a_file;
using method_support::not_a_file;
using method_support::replying;
using video_subtitles::load_subtitle_file;
using video_subtitles::load_video_subtitles;
using video_subtitles::stamp_reply;
using video_subtitles::SubtitleFile;
using video_subtitles::text_or_null;

constexpr int kWaveformPoints = 1200;

// A step of get_video_info run on its own thread, its log lines kept back.
template <typename Result>
struct LoggedResult {
  Result value;
  std::vector<std::string> log;
};

// Runs a step on this thread, keeping its log lines back.
template <typename Function>
auto run_logged(Function&& function) {
  using Result = decltype(function());
  LogCapture capture;
  Result value = function();
  return LoggedResult<Result>{std::move(value), capture.take()};
}

// How far the waveform's decoder has got, for the duration probes that run
// beside it. Program start-ups (ffmpeg and ffprobe each load a couple of
// hundred shared libraries) slow each other down far more than a start-up
// slows a decoder that is already running. So the gate probe waits until the
// decoder has written its first output (or has ended), and the reply's probe
// waits for the gate probe (or the decoder's end); after the decoder's end
// nothing holds them back.
class DecoderProgress {
 public:
  // Marks the decoder as ended when it goes out of scope, however it goes.
  class Finish {
   public:
    explicit Finish(DecoderProgress& progress) : progress_(progress) {}
    Finish(const Finish&) = delete;
    Finish& operator=(const Finish&) = delete;
    ~Finish() { progress_.set([](DecoderProgress& p) { p.finished_ = true; }); }

   private:
    DecoderProgress& progress_;
  };

  void decoding_into(const std::string& raw_path) {
    set([&](DecoderProgress& p) { p.raw_path_ = raw_path; });
  }
  void gate_probed() {
    set([](DecoderProgress& p) { p.gate_probed_ = true; });
  }

  void wait_until_writing() {
    std::unique_lock lock(mutex_);
    // The decoder gives no sign of its own; its output file growing is one.
    while (!finished_ && !has_output(raw_path_)) changed_.wait_for(lock, kPollInterval);
  }

  void wait_for_gate_or_end() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return gate_probed_ || finished_; });
  }

 private:
  static constexpr std::chrono::milliseconds kPollInterval{5};

  static bool has_output(const std::string& raw_path) {
    if (raw_path.empty()) return false;
    std::error_code error;
    const auto size = std::filesystem::file_size(raw_path, error);
    return !error && size > 0;
  }

  template <typename Change>
  void set(Change change) {
    {
      std::lock_guard lock(mutex_);
      change(*this);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string raw_path_;
  bool gate_probed_ = false;
  bool finished_ = false;
};

void append(std::vector<std::string>& log, const std::vector<std::string>& lines) {
  log.insert(log.end(), lines.begin(), lines.end());
}

}  // namespace

ApiBridge::Reply ApiBridge::get_video_info() {
  return replying([&]() -> Reply {
    const std::string path = current_video_path().value_or("");
    if (!path_exists(path)) return failure("動画ファイルが指定されていません。");
    if (names_other_than_a_file(path)) return failure(not_a_file(path));

    // The steps overlap where their results allow. The audio probe runs first
    // and alone, since it decides whether the decoder may run at all (never
    // for a video without sound). With sound, the decode starts at once and
    // the waveform's duration gate, the reply's own duration probe and the
    // reading of the subtitle file happen beside it; a video whose duration
    // the gate cannot read keeps the zeros. The log lines come out afterwards
    // in the order that running the steps one after another prints them.
    //
    // The sound kept for the previous video (or for this one, opened
    // before) goes now; this call's is kept once decoded, or is empty.
    SignalStore::Pending signal = begin_next_signal();
    bool keeps_signal = false;
    const std::string vtt_path = vtt_path_for(path);
    const auto probe_duration = [&] { return get_media_duration(path); };
    const auto read_subtitles = [&] { return load_video_subtitles(path); };
    const auto audio_result = run_logged([&] { return has_audio_stream(path); });

    LoggedResult<double> gate_result{0.0, {}};
    LoggedResult<double> duration_result{0.0, {}};
    LoggedResult<SubtitleFile> subtitles_result;
    std::vector<double> peaks(kWaveformPoints, 0.0);
    std::vector<std::string> decode_log;
    if (audio_result.value) {
      DecoderProgress progress;
      auto gate = std::async(std::launch::async, [&] {
        progress.wait_until_writing();
        auto result = run_logged(probe_duration);
        progress.gate_probed();
        return result;
      });
      auto duration_and_subtitles = std::async(std::launch::async, [&] {
        progress.wait_for_gate_or_end();
        auto duration = run_logged(probe_duration);
        return std::pair{std::move(duration), run_logged(read_subtitles)};
      });
      LogCapture capture;
      std::expected<std::vector<double>, std::string> decoded;
      {
        // Declared after the futures, so that the waiting steps are released
        // before anything waits for them, even when the decode throws.
        const DecoderProgress::Finish finish{progress};
        if (auto raw_path = signal.create_file()) {
          decoded = decode_peaks_into(path, *raw_path, kWaveformPoints,
                                      [&](const std::string& raw) { progress.decoding_into(raw); });
        } else {
          decoded = std::unexpected(std::move(raw_path.error()));
        }
      }
      gate_result = gate.get();
      std::tie(duration_result, subtitles_result) = duration_and_subtitles.get();
      if (gate_result.value > 0.0) {
        if (decoded) {
          peaks = std::move(*decoded);
          keeps_signal = true;
        } else {
          log_error("extract_audio_peaks", decoded.error());
        }
      }
      decode_log = capture.take();
    } else {
      duration_result = run_logged(probe_duration);
      subtitles_result = run_logged(read_subtitles);
    }

    // The page gets the sound that the peaks were reduced from, or none.
    if (keeps_signal) {
      signal.keep_file();
    } else {
      signal.keep_empty();
    }

    std::vector<std::string> log = std::move(duration_result.log);
    append(log, audio_result.log);
    append(log, gate_result.log);
    append(log, decode_log);
    append(log, subtitles_result.log);
    log_lines(log);

    Reply reply;
    reply["success"] = true;
    reply["video_path"] = display_path(path);
    reply["filename"] = file_name_of(display_path(path));
    reply["duration"] = duration_result.value;
    reply["stream_url"] = make_stream_url(path);
    reply["peaks"] = std::move(peaks);
    SubtitleFile& subtitles = subtitles_result.value;
    reply["subtitles"] = std::move(subtitles.cues);
    reply["vtt_path"] = display_path(vtt_path);
    reply["listj_path"] = display_path(listj_path_for(path));
    reply["vtt_text"] = std::move(subtitles.text);
    reply["vtt_error"] = text_or_null(subtitles.error);
    reply["vtt_stamp"] = stamp_reply(subtitles.stamp);
    reply["waveform_url"] = make_waveform_url(signal.generation());
    reply["waveform_rate"] = kDecodedSampleRate;
    reply["vtt_data"] = text_or_null(subtitles.data);
    reply["source"] = std::move(subtitles.source);
    return reply;
  });
}

ApiBridge::Reply ApiBridge::read_subtitle_file() {
  return replying([&]() -> Reply {
    const std::string path = current_video_path().value_or("");
    if (!path_exists(path)) return failure("動画ファイルが指定されていません。");
    SubtitleFile file = load_subtitle_file(vtt_path_for(path));
    Reply reply;
    reply["success"] = true;
    reply["vtt_text"] = std::move(file.text);
    reply["vtt_error"] = text_or_null(file.error);
    reply["vtt_stamp"] = stamp_reply(file.stamp);
    reply["vtt_data"] = text_or_null(file.data);
    return reply;
  });
}
