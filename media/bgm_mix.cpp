#include "media/bgm_mix.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <glib.h>

#include "common/ascii.h"
#include "common/log.h"
#include "common/number_format.h"
#include "common/private_folder.h"
#include "common/replacement_file.h"
#include "media/ffmpeg_programs.h"
#include "media/ffmpeg_progress.h"
#include "media/mix_output.h"
#include "media/probe.h"
#include "media/process.h"

namespace {

bool has_webm_extension(const std::string& path) {
  return ascii_lower(std::filesystem::path(path).extension().string()) == ".webm";
}

std::string not_agreed_message(const std::string& output_path) {
  return "書き出し先にファイルがすでにあります: " + output_path + "。置き換えてよいか確かめていないため、書き出しませんでした。";
}

std::string appeared_message(const std::string& output_path) {
  return "書き出している間に同じ名前のファイルができたため、置き換えずに書き出しを取りやめました: " + output_path;
}

// True when both names lead to one existing file, however they are spelled
// (relative, through "..", a symbolic link or a hard link).
bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

// The music looped with a crossfade of `crossfade` seconds, from input 1,
// ending in an unlabelled concat for the chain to follow: the first X
// seconds, then the unit "music from X on, its last X seconds crossfaded
// into its first X" repeated without end (aloop's size is reached only at
// the music's end, where aloop takes what it holds as the unit).
std::string crossfaded_loop(double crossfade) {
  const std::string x = format_shortest(crossfade);
  return "[1:a]asplit=3[head][tail][intro];[head]atrim=end=" + x + "[h];[tail]atrim=start=" + x +
         ",asetpts=PTS-STARTPTS[t];[intro]atrim=end=" + x + "[i];[t][i]acrossfade=d=" + x +
         ":c1=tri:c2=tri,aloop=loop=-1:size=2147483647[unit];[h][unit]concat=n=2:v=0:a=1";
}

// The music and the gain signal in one format, so that amultiply multiplies
// sample by sample and channel by channel (the mono gain copied to both).
constexpr char kDuckingTail[] =
    ",aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo[music];"
    "[2:a]aresample=48000,pan=stereo|c0=c0|c1=c0[duck];[music][duck]amultiply";

}  // namespace

double loop_crossfade(bool loop, double crossfade, double music_duration, double video_duration) {
  if (!loop || !(crossfade > 0) || !(music_duration > 0) || !(music_duration < video_duration)) return 0.0;
  return std::min(crossfade, music_duration / 2);
}

std::string build_bgm_filter_chain(const MixSettings& settings, double duration) {
  std::string chain = "volume=" + format_shortest(settings.volume);
  if (settings.fade_in > 0) chain += ",afade=t=in:ss=0:d=" + format_shortest(settings.fade_in);
  if (settings.fade_out > 0 && duration > settings.fade_out) {
    chain += ",afade=t=out:st=" + format_fixed3(duration - settings.fade_out) +
             ":d=" + format_shortest(settings.fade_out);
  }
  return chain;
}

std::vector<std::string> build_bgm_mix_command(const MixCommandInputs& inputs) {
  const bool crossfaded = inputs.crossfade > 0;
  std::vector<std::string> command = {inputs.ffmpeg, "-y", "-i", inputs.video_path};
  if (inputs.settings.loop && !crossfaded) {
    command.insert(command.end(), {"-stream_loop", "-1"});
  }
  command.insert(command.end(), {"-i", inputs.bgm_path});
  if (!inputs.gain_path.empty()) {
    command.insert(command.end(), {"-f", "f32le", "-ar", std::to_string(kGainSignalRate), "-ac", "1", "-i",
                                   inputs.gain_path});
  }

  std::string music = (crossfaded ? crossfaded_loop(inputs.crossfade) + "," : "[1:a]") +
                      build_bgm_filter_chain(inputs.settings, inputs.duration);
  if (!inputs.gain_path.empty()) music += kDuckingTail;
  const std::string graph =
      inputs.video_has_audio
          ? music + "[bgm];[0:a][bgm]amix=inputs=2:duration=first:dropout_transition=2:normalize=0[aout]"
          : music + "[aout]";
  // WebM cannot hold AAC; Opus is its sound codec.
  const std::string audio_codec = has_webm_extension(inputs.output_path) ? "libopus" : "aac";
  command.insert(command.end(),
                 {"-filter_complex", graph, "-map", "0:v:0", "-map", "[aout]", "-c:v", "copy",
                  "-c:a", audio_codec, "-b:a", "192k", "-t", format_fixed3(inputs.duration),
                  inputs.output_path});
  return command;
}

std::expected<void, ProcessFailure> run_ffmpeg_bgm_mix(const std::string& video_path,
                                                       const std::string& bgm_path, double volume,
                                                       bool loop, double fade_in, double fade_out,
                                                       const std::string& output_path, const MixRun& run) {
  return run_ffmpeg_bgm_mix(video_path, bgm_path, MixSettings{volume, loop, fade_in, fade_out}, MixShaping{},
                            output_path, run);
}

std::expected<void, ProcessFailure> run_ffmpeg_bgm_mix(const std::string& video_path,
                                                       const std::string& bgm_path, const MixSettings& settings,
                                                       const MixShaping& shaping, const std::string& output_path,
                                                       const MixRun& run) {
  const auto failure = [](std::string description) {
    return std::unexpected(ProcessFailure{ProcessFailure::Kind::failed, std::move(description), false});
  };
  const auto cancelled_before_start = [&] {
    return std::unexpected(
        ProcessFailure{ProcessFailure::Kind::cancelled, "書き出しを中止しました: " + output_path, false});
  };
  // The inputs stay the inputs, whatever name the output is given.
  if (same_file(output_path, video_path) || same_file(output_path, bgm_path)) {
    return failure("出力先が元の動画またはBGMファイルと同じです。別の出力先を指定してください。");
  }
  const auto output = inspect_mix_output(output_path);
  if (!output) return failure(output.error());
  if (output->taken && !run.replace_existing) return failure(not_agreed_message(output_path));

  MixCommandInputs inputs;
  inputs.duration = get_media_duration(video_path);
  // At the program's end the probes are stopped too; that is no failure.
  if (run.control != nullptr && run.control->cancelled()) return cancelled_before_start();
  if (inputs.duration <= 0) return failure("動画の再生時間を取得できませんでした。");
  inputs.ffmpeg = FFMPEG_BIN;
  inputs.video_path = video_path;
  inputs.bgm_path = bgm_path;
  inputs.settings = settings;
  inputs.video_has_audio = has_audio_stream(video_path);
  if (settings.loop && shaping.crossfade > 0) {
    // A music whose length is not to be had is looped as before.
    inputs.crossfade = loop_crossfade(true, shaping.crossfade, get_media_duration(bgm_path), inputs.duration);
  }
  if (run.control != nullptr && run.control->cancelled()) return cancelled_before_start();

  // The gain signal lives in a private folder that goes when this returns,
  // whatever happens; one the program could not remove (killed) is removed
  // at its next start with the other leftovers named "mirelka-…".
  std::optional<PrivateFolder> gain_folder;
  if (shaping.ducking) {
    const auto& ducking = *shaping.ducking;
    const std::string parent = run.temporary_parent.empty() ? g_get_tmp_dir() : run.temporary_parent;
    auto folder = PrivateFolder::create(parent, "mirelka");
    if (!folder) return failure(std::string("一時フォルダーを作成できません: ") + std::strerror(folder.error()));
    gain_folder = std::move(*folder);
    inputs.gain_path = gain_folder->path() + "/ducking-gain.f32";
    const auto points = ducking_envelope(ducking.cues, ducking.depth_db, ducking.ramp, inputs.duration);
    auto written = write_gain_signal(inputs.gain_path, sample_envelope(points, kGainSignalRate, inputs.duration));
    if (!written) return failure(std::move(written.error()));
    if (run.control != nullptr && run.control->cancelled()) return cancelled_before_start();
  }

  // ffmpeg writes to a temporary beside the target, locked while this runs,
  // that keeps the target's extension (ffmpeg chooses the container by it).
  // Only a finished, flushed mix is renamed over the target: until then a
  // file there keeps every byte, whatever happens to this process.
  auto part = ReplacementFile::create(output->target, TemporaryStyle::visible);
  if (!part) return failure(cannot_write_message(output_path, "同じフォルダーに一時ファイルを作れません", part.error()));
  inputs.output_path = part->path();
  const auto command = build_bgm_mix_command(inputs);
  log_line("[FFmpeg Command] " + join_command(command));

  RunOptions options;
  options.standard_output = StreamMode::inherit;
  options.standard_error = StreamMode::inherit;
  options.control = run.control;
  FfmpegProgressReader progress;
  FullDiskWatch full_disk;
  const double duration = inputs.duration;
  options.on_standard_error = [&](std::string_view bytes) {
    full_disk.feed(bytes);
    if (!run.on_progress) return;
    if (const auto seconds = progress.feed(bytes)) run.on_progress(std::clamp(*seconds, 0.0, duration), duration);
  };
  if (run.on_progress) run.on_progress(0.0, duration);
  auto result = run_process(command, options);
  // ffmpeg may answer a stop by closing its output and exiting with 0: a
  // video cut short is still no finished mix.
  if (result && run.control != nullptr && run.control->cancelled()) {
    result = std::unexpected(ProcessFailure{ProcessFailure::Kind::cancelled, "書き出しを中止しました: " + output_path, true});
  }
  if (!result) {
    part->abandon();
    if (result.error().kind == ProcessFailure::Kind::cancelled && result.error().started) {
      log_line("[FFmpeg Cancelled] 書き出しを中止しました。書きかけのファイルを削除しました: " + part->path());
    } else if (full_disk.seen()) {
      result.error().description = full_disk_message(output_path, output->existing.has_value());
    }
    return std::unexpected(std::move(result.error()));
  }

  if (output->existing) {
    // Best effort, as ffmpeg writing over the file would have kept them.
    [[maybe_unused]] const int ignored = ::fchmod(part->fd(), *output->existing);
  }
  if (const int error = part->sync()) {
    if (error == ENOSPC || error == EDQUOT) return failure(full_disk_message(output_path, output->existing.has_value()));
    return failure(cannot_write_message(output_path, "書き出した動画をディスクに書き込めません", error));
  }
  const std::string folder = folder_of(part->path());
  const auto overwrite = run.replace_existing ? ReplacementFile::Overwrite::allowed : ReplacementFile::Overwrite::refused;
  if (const int error = part->commit(overwrite)) {
    if (error == EEXIST && overwrite == ReplacementFile::Overwrite::refused) return failure(appeared_message(output_path));
    return failure(cannot_write_message(output_path, "書き出した動画を書き出し先の名前にできません", error));
  }
  // The rename is done; only a power loss in the next moment could still undo it.
  if (const int error = sync_folder(folder)) {
    log_error("run_ffmpeg_bgm_mix", "フォルダーの変更をディスクに書き込めません: " + folder + " (" + std::strerror(error) + ")");
  }
  return {};
}

std::expected<void, std::string> run_ffmpeg_bgm_mix(const std::string& video_path,
                                                    const std::string& bgm_path, double volume,
                                                    bool loop, double fade_in, double fade_out,
                                                    const std::string& output_path) {
  MixRun run;
  run.replace_existing = true;
  auto result = run_ffmpeg_bgm_mix(video_path, bgm_path, volume, loop, fade_in, fade_out, output_path, run);
  if (!result) return std::unexpected(std::move(result.error().description));
  return {};
}
