#include "media/bgm_mix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "common/ascii.h"
#include "common/log.h"
#include "common/number_format.h"
#include "media/ffmpeg_programs.h"
#include "media/ffmpeg_progress.h"
#include "media/probe.h"
#include "media/process.h"
#include "common/replacement_file.h"

namespace {

bool has_webm_extension(const std::string& path) {
  return ascii_lower(std::filesystem::path(path).extension().string()) == ".webm";
}

// True when both names lead to one existing file, however they are spelled
// (relative, through "..", a symbolic link or a hard link).
bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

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
  std::vector<std::string> command = {inputs.ffmpeg, "-y", "-i", inputs.video_path};
  if (inputs.settings.loop) {
    command.insert(command.end(), {"-stream_loop", "-1"});
  }
  command.insert(command.end(), {"-i", inputs.bgm_path});

  const std::string chain = build_bgm_filter_chain(inputs.settings, inputs.duration);
  const std::string graph =
      inputs.video_has_audio
          ? "[1:a]" + chain +
                "[bgm];[0:a][bgm]amix=inputs=2:duration=first:dropout_transition=2:normalize=0[aout]"
          : "[1:a]" + chain + "[aout]";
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
  const auto failure = [](std::string description) {
    return std::unexpected(ProcessFailure{ProcessFailure::Kind::failed, std::move(description), false});
  };
  const auto cancelled_before_start = [&] {
    return std::unexpected(
        ProcessFailure{ProcessFailure::Kind::cancelled, "書き出しを中止しました: " + output_path, false});
  };
  const auto cannot_write = [&](std::string_view why, int error) {
    return failure(output_path + " に書き出せません。" + std::string(why) + " (" + std::strerror(error) + ")");
  };
  // The inputs stay the inputs, whatever name the output is given.
  if (same_file(output_path, video_path) || same_file(output_path, bgm_path)) {
    return failure("出力先が元の動画またはBGMファイルと同じです。別の出力先を指定してください。");
  }
  // Through a symbolic link, the file it points to is replaced; an existing
  // output gives the replacement its permission bits.
  const auto target = final_target(output_path);
  if (!target) return cannot_write("シンボリックリンクをたどれません", target.error());
  struct stat existing {};
  const bool exists = ::stat(target->c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    return failure(output_path + " に書き出せません。通常のファイルではありません。");
  }

  MixCommandInputs inputs;
  inputs.duration = get_media_duration(video_path);
  // At the program's end the probes are stopped too; that is no failure.
  if (run.control != nullptr && run.control->cancelled()) return cancelled_before_start();
  if (inputs.duration <= 0) return failure("動画の再生時間を取得できませんでした。");
  inputs.ffmpeg = FFMPEG_BIN;
  inputs.video_path = video_path;
  inputs.bgm_path = bgm_path;
  inputs.settings = {volume, loop, fade_in, fade_out};
  inputs.video_has_audio = has_audio_stream(video_path);
  if (run.control != nullptr && run.control->cancelled()) return cancelled_before_start();

  // ffmpeg writes to the output itself, with the arguments it always has.
  // A file that is there (one the user chose to replace) is first moved aside
  // under "<stem>.mirelka-old-XXXXXX<extension>" beside it, and put back when
  // the mix fails or is cancelled, after what ffmpeg had begun is removed:
  // only a finished mix replaces it.
  std::string aside;
  if (exists) {
    const std::filesystem::path target_path(*target);
    aside = (target_path.parent_path() / (target_path.stem().string() + ".mirelka-old-XXXXXX")).string();
    const std::string extension = target_path.extension().string();
    aside += extension;
    const int fd = ::mkostemps(aside.data(), static_cast<int>(extension.size()), O_CLOEXEC);
    if (fd < 0) return cannot_write("同じフォルダーに一時ファイルを作れません", errno);
    ::close(fd);
    if (::rename(target->c_str(), aside.c_str()) != 0) {
      const int error = errno;
      ::unlink(aside.c_str());
      return cannot_write("元のファイルを退避できません", error);
    }
  }
  inputs.output_path = output_path;
  const auto command = build_bgm_mix_command(inputs);
  log_line("[FFmpeg Command] " + join_command(command));

  RunOptions options;
  options.standard_output = StreamMode::inherit;
  options.standard_error = StreamMode::inherit;
  options.control = run.control;
  FfmpegProgressReader progress;
  const double duration = inputs.duration;
  if (run.on_progress) {
    options.on_standard_error = [&](std::string_view bytes) {
      if (const auto seconds = progress.feed(bytes)) run.on_progress(std::clamp(*seconds, 0.0, duration), duration);
    };
    run.on_progress(0.0, duration);
  }
  auto result = run_process(command, options);
  if (!result) {
    // What ffmpeg wrote is no video anyone asked for.
    const bool began = ::unlink(target->c_str()) == 0;
    if (!aside.empty() && ::rename(aside.c_str(), target->c_str()) != 0) {
      log_error("run_ffmpeg_bgm_mix", "元のファイルを戻せません。退避先: " + aside + " (" + std::strerror(errno) + ")");
    }
    if (result.error().kind == ProcessFailure::Kind::cancelled && result.error().started && began) {
      log_line("[FFmpeg Cancelled] 書き出しを中止しました。書きかけのファイルを削除しました: " + output_path);
    }
    return std::unexpected(std::move(result.error()));
  }

  if (exists) {
    // Best effort, as ffmpeg writing over the file would have kept them.
    [[maybe_unused]] const int ignored = ::chmod(target->c_str(), existing.st_mode & 07777);
  }
  if (!aside.empty()) ::unlink(aside.c_str());
  return {};
}

std::expected<void, std::string> run_ffmpeg_bgm_mix(const std::string& video_path,
                                                    const std::string& bgm_path, double volume,
                                                    bool loop, double fade_in, double fade_out,
                                                    const std::string& output_path) {
  auto result = run_ffmpeg_bgm_mix(video_path, bgm_path, volume, loop, fade_in, fade_out, output_path, MixRun{});
  if (!result) return std::unexpected(std::move(result.error().description));
  return {};
}
