// The bridge's faster opening of a video: open_video answers from one probe
// and the subtitle file, and the sound is decoded afterwards in the
// background (BackgroundDecode), served as it comes.

#include <sys/stat.h>

#include <memory>
#include <utility>

#include "bridge/api_bridge.h"
#include "bridge/background_decode.h"
#include "bridge/early_decode.h"
#include "bridge/method_support.h"
#include "bridge/page_paths.h"
#include "bridge/video_paths.h"
#include "bridge/video_subtitles.h"
#include "common/files.h"
#include "common/log.h"
#include "media/peaks.h"
#include "media/probe.h"
#include "media/signal_levels.h"
#include "stream/stream_access.h"

namespace {

using method_support::failure;
using method_support::names_other_than_a_file;
using method_support::not_a_file;
using method_support::replying;
using video_subtitles::stamp_reply;
using video_subtitles::SubtitleFile;
using video_subtitles::text_or_null;

constexpr int kWaveformPoints = 1200;

// The end of a decode that has nothing to decode: no sound, or sound that
// could not even be started on (`error`).
ApiBridge::Reply nothing_decoded(std::uint64_t generation, const std::optional<std::string>& error) {
  ApiBridge::Reply done;
  done["type"] = "waveform_done";
  done["generation"] = generation;
  done["samples"] = 0;
  done["complete"] = !error;
  done["peaks"] = std::vector<double>(kWaveformPoints, 0.0);
  done["error"] = error ? ApiBridge::Reply(*error) : ApiBridge::Reply(nullptr);
  return done;
}

}  // namespace

void LatePoster::post(const ApiBridge::Reply& message) {
  std::unique_lock lock(mutex_);
  if (target_) {
    const auto target = target_;
    lock.unlock();
    target(message);
    return;
  }
  (message.value("type", "") == "waveform_done" ? done_ : progress_) = message;
}

void LatePoster::attach(const ApiBridge::MessageSink& target) {
  std::optional<ApiBridge::Reply> progress;
  std::optional<ApiBridge::Reply> done;
  {
    std::lock_guard lock(mutex_);
    target_ = target;
    progress = std::exchange(progress_, std::nullopt);
    done = std::exchange(done_, std::nullopt);
  }
  if (!target) return;
  if (progress) target(*progress);
  if (done) target(*done);
}

std::optional<FileIdentity> identify_file(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino, status.st_size,
                      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

std::optional<std::string> ApiBridge::start_decode(SignalStore::Pending& signal, const std::string& path,
                                                   double audio_seconds, const MessageSink& post) {
  auto raw_path = signal.create_file();
  if (!raw_path) {
    log_error("open_video", raw_path.error());
    signal.keep_empty();
    return "音声を読み込めませんでした。(" + raw_path.error() + ")";
  }
  BackgroundDecode::Job job{signal.generation(), path, {*raw_path, {}}, audio_seconds};
  if (auto levels = signal.create_level_files(kSignalLevelBlocks.size())) {
    job.target.level_paths = std::move(*levels);
  } else {
    // The samples alone still make the waveform; the levels are then not there.
    log_error("open_video", levels.error());
  }
  // Under the lock that begin_next_signal takes: a later open either comes
  // after this and stops the decode, or came before and this generation is
  // no longer kept.
  std::lock_guard lock(decode_mutex_);
  if (signal.keep_growing()) {
    if (decode_) decode_->stop();  // ended on its own; its thread is joined here
    decode_ = std::make_unique<BackgroundDecode>(signals_, std::move(job), post);
  }
  return std::nullopt;
}

void ApiBridge::start_decode_early() {
  const std::string path = current_video_path().value_or("");
  const auto identity = identify_file(path);
  if (!identity) return;
  std::lock_guard start_lock(early_start_mutex_);
  if (early_start_.joinable()) return;
  early_start_ = std::thread([this, path, identity = *identity] {
    const MediaProbe probed = probe_media(path);
    if (!probed.has_audio || probed.duration <= 0.0) return;  // open_video decides again
    // Not begin_next_signal: it waits for this very thread.
    SignalStore::Pending signal = [&] {
      std::lock_guard lock(decode_mutex_);
      if (decode_) decode_->stop();
      decode_.reset();
      return signals_.begin_next();
    }();
    auto early = std::make_unique<EarlyDecode>(EarlyDecode{path, identity, signal.generation(), probed,
                                                           std::make_shared<LatePoster>()});
    const auto poster = early->poster;
    if (start_decode(signal, path, probed.audio_duration,
                     [poster](const Reply& message) { poster->post(message); })) {
      return;
    }
    std::lock_guard lock(decode_mutex_);
    // Only while the decode is still the latest: an opening since has stopped it.
    if (signals_.find_signal(early->generation)) early_ = std::move(early);
  });
}

void ApiBridge::finish_early_start() {
  std::lock_guard lock(early_start_mutex_);
  if (early_start_.joinable()) early_start_.join();
}

ApiBridge::Reply ApiBridge::open_video(const MessageSink& post) {
  return replying([&]() -> Reply {
    const std::string path = current_video_path().value_or("");
    if (!path_exists(path)) return failure("動画ファイルが指定されていません。");
    if (names_other_than_a_file(path)) return failure(not_a_file(path));

    // A decode begun at start-up for this very file is taken over; any other
    // decode stops now, and its files go.
    finish_early_start();
    std::unique_ptr<EarlyDecode> early;
    {
      std::lock_guard lock(decode_mutex_);
      early = std::move(early_);
    }
    if (early && (early->path != path || identify_file(path) != early->identity)) early.reset();
    std::optional<SignalStore::Pending> signal;
    if (!early) signal.emplace(begin_next_signal());
    const std::uint64_t generation = early ? early->generation : signal->generation();
    const MediaProbe probed = early ? early->probed : probe_media(path);
    SubtitleFile subtitles = video_subtitles::load_video_subtitles(path);

    Reply reply;
    reply["success"] = true;
    reply["video_path"] = display_path(path);
    reply["filename"] = file_name_of(display_path(path));
    reply["duration"] = probed.duration;
    reply["stream_url"] = make_stream_url(path);
    reply["vtt_path"] = display_path(vtt_path_for(path));
    reply["listj_path"] = display_path(listj_path_for(path));
    reply["vtt_text"] = std::move(subtitles.text);
    reply["vtt_error"] = text_or_null(subtitles.error);
    reply["vtt_stamp"] = stamp_reply(subtitles.stamp);
    reply["vtt_data"] = text_or_null(subtitles.data);
    reply["source"] = std::move(subtitles.source);
    reply["has_audio"] = probed.has_audio;
    reply["frame_rate"] = probed.frame_timing.frame_rate;
    reply["start_time"] = probed.frame_timing.start_time;
    reply["waveform_url"] = make_waveform_url(generation);
    reply["waveform_rate"] = kDecodedSampleRate;
    reply["waveform_generation"] = generation;
    reply["waveform_levels"] = kSignalLevelBlocks;

    if (early) {
      // What the decode reported so far comes now, the rest as it happens.
      early->poster->attach(post);
      return reply;
    }
    if (!probed.has_audio || probed.duration <= 0.0) {
      // Nothing to decode, as get_video_info decides: an empty signal.
      signal->keep_empty();
      if (post) post(nothing_decoded(generation, std::nullopt));
      return reply;
    }
    if (auto error = start_decode(*signal, path, probed.audio_duration, post)) {
      if (post) post(nothing_decoded(generation, *error));
    }
    return reply;
  });
}
