// The bridge's faster opening of a video: open_video answers from one probe
// and the subtitle file, and the sound is decoded afterwards in the
// background (BackgroundDecode), served as it comes.

#include <memory>

#include "bridge/api_bridge.h"
#include "bridge/background_decode.h"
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

ApiBridge::Reply ApiBridge::open_video(const MessageSink& post) {
  return replying([&]() -> Reply {
    const std::string path = current_video_path().value_or("");
    if (!path_exists(path)) return failure("動画ファイルが指定されていません。");
    if (names_other_than_a_file(path)) return failure(not_a_file(path));

    // The decode of the video opened before stops now, and its files go.
    SignalStore::Pending signal = begin_next_signal();
    const std::uint64_t generation = signal.generation();
    const MediaProbe probed = probe_media(path);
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

    if (!probed.has_audio || probed.duration <= 0.0) {
      // Nothing to decode, as get_video_info decides: an empty signal.
      signal.keep_empty();
      if (post) post(nothing_decoded(generation, std::nullopt));
      return reply;
    }
    auto raw_path = signal.create_file();
    if (!raw_path) {
      log_error("open_video", raw_path.error());
      signal.keep_empty();
      if (post) post(nothing_decoded(generation, "音声を読み込めませんでした。(" + raw_path.error() + ")"));
      return reply;
    }
    BackgroundDecode::Job job{generation, path, {*raw_path, {}}, probed.audio_duration};
    if (auto levels = signal.create_level_files(kSignalLevelBlocks.size())) {
      job.target.level_paths = std::move(*levels);
    } else {
      // The samples alone still make the waveform; the levels are then not there.
      log_error("open_video", levels.error());
    }
    {
      // Under the lock that begin_next_signal takes: a later open either
      // comes after this and stops the decode, or came before and this
      // generation is no longer kept.
      std::lock_guard lock(decode_mutex_);
      if (signal.keep_growing()) {
        if (decode_) decode_->stop();  // ended on its own; its thread is joined here
        decode_ = std::make_unique<BackgroundDecode>(signals_, std::move(job), post);
      }
    }
    return reply;
  });
}
