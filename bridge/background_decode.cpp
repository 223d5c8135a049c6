/*
 * Runs one decode on its own thread, from construction until it ends or stop() cuts it short. The
 * decode's callbacks feed the store and post progress; unless it was stopped, the peaks are then
 * read back and a closing message is posted. The stop flag and the pointer to the running
 * RunControl are what the two threads share, under mutex_.
 */
#include "bridge/background_decode.h"

#include <chrono>
#include <optional>

#include "common/log.h"
#include "media/ffmpeg_progress.h"
#include "media/peaks.h"
#include "media/process.h"

namespace {

constexpr int kWaveformPoints = 1200;
constexpr std::chrono::milliseconds kProgressGap{100};
constexpr char kNotToTheEnd[] = "音声を最後まで読み込めませんでした。波形は読み込めた所までです。";

}  // namespace

BackgroundDecode::BackgroundDecode(SignalStore& store, Job job, MessageSink post)
    : store_(store), job_(std::move(job)), post_(std::move(post)), thread_([this] { run(); }) {}

BackgroundDecode::~BackgroundDecode() { stop(); }

void BackgroundDecode::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
    if (control_ != nullptr) control_->cancel();
  }
  // Joined with the mutex released: run() still needs it to check the flag and to clear control_,
  // so joining under the lock would deadlock.
  if (thread_.joinable()) thread_.join();
}

bool BackgroundDecode::stop_requested() const {
  std::lock_guard lock(mutex_);
  return stop_requested_;
}

void BackgroundDecode::run() {
  const std::uint64_t generation = job_.generation;
  const auto post = [&](const nlohmann::ordered_json& message) {
    if (post_ && !stop_requested()) post_(message);
  };
  std::optional<nlohmann::ordered_json> done;
  {
    RunControl control;
    {
      std::lock_guard lock(mutex_);
      // A stop() that came earlier found control_ null and could only set the flag, so its cancel
      // is made up for here.
      if (stop_requested_) control.cancel();
      control_ = &control;
    }
    RateLimiter progress(kProgressGap);
    SignalDecodeEvents events;
    events.decoded = [&](std::uint64_t samples) {
      store_.record_decoded(generation, samples);
      // Zero samples are tested first, so such a report never reaches the limiter.
      if (samples > 0 && progress.allow(RateLimiter::Clock::now())) {
        post({{"type", "waveform_progress"}, {"generation", generation}, {"samples", samples}});
      }
    };
    events.levels_failed = [&](const std::string& description) {
      log_error("open_video", description);
      store_.drop_levels(generation);
    };
    const SignalDecodeResult result =
        decode_signal(job_.video_path, job_.target, job_.audio_seconds, control, events);
    if (!result.stopped) {
      store_.record_end(generation, result.samples);
      if (!result.complete) log_error("open_video", result.failure);
      // Read back from the file through one buffer: the reduction needs the
      // number of samples before the first slice can be cut, and that is
      // known only now.
      auto peaks = read_peaks_from_raw_file(job_.target.raw_path, kWaveformPoints);
      // Unreadable peaks become 1200 zeros: the page still gets a full-length list, and "complete"
      // keeps telling of the decode alone.
      if (!peaks) {
        log_error("open_video", peaks.error());
        peaks = std::vector<double>(kWaveformPoints, 0.0);
      }
      done = nlohmann::ordered_json{{"type", "waveform_done"},
                                    {"generation", generation},
                                    {"samples", result.samples},
                                    {"complete", result.complete},
                                    {"peaks", std::move(*peaks)},
                                    {"error", nullptr}};
      if (!result.complete) (*done)["error"] = std::string(kNotToTheEnd) + "(" + result.reason + ")";
    }
    // Cleared before control is destroyed, so stop() cannot cancel a dead object.
    std::lock_guard lock(mutex_);
    control_ = nullptr;
  }
  // Posted after the block because post locks mutex_ itself, and the lock above is held until the
  // block ends.
  if (done) post(*done);
}
