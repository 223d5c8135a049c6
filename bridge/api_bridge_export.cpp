// The bridge's music export: the export itself, its stop, and the choice and
// check of its output file.

#include <chrono>
#include <memory>
#include <mutex>

#include "bridge/api_bridge.h"
#include "bridge/export_shaping.h"
#include "bridge/method_support.h"
#include "bridge/page_paths.h"
#include "bridge/payload.h"
#include "bridge/video_paths.h"
#include "common/files.h"
#include "common/log.h"
#include "media/bgm_mix.h"
#include "media/ffmpeg_progress.h"
#include "media/mix_output.h"

namespace {

using method_support::failure;
using method_support::names_other_than_a_file;
using method_support::not_a_file;
using method_support::replying;
using method_support::cancelled;
using method_support::video_filters;

// The least time between two progress messages of an export.
constexpr std::chrono::milliseconds kProgressGap{100};

// One export as the page asked for it, converted but not yet checked. read_export_request fills
// it; export_video_with_bgm then rewrites the paths in place, first to their real names and, for
// an empty output path, to a generated one, so code after those steps must read the paths from
// here and not from the payload.
struct ExportRequest {
  std::string video_path;
  std::string bgm_path;
  MixSettings settings;
  MixShaping shaping;
  std::string output_path;
  bool replace_existing = false;
};

// Reads the export's members in their order; the first conversion failure
// ends the call before any file is looked at.
std::expected<ExportRequest, std::string> read_export_request(const nlohmann::json& payload,
                                                              const ApiBridge& bridge) {
  auto object = parse_payload(payload);
  if (!object) return std::unexpected(object.error());
  ExportRequest request;
  auto video = read_text(*object, "video_path");
  if (!video) return std::unexpected(video.error());
  // An empty video_path means the video that is open in the bridge. With none open the path stays
  // empty and goes on to the existence check.
  request.video_path = video->empty() ? bridge.current_video_path().value_or("") : *video;
  auto bgm = read_text(*object, "bgm_path");
  if (!bgm) return std::unexpected(bgm.error());
  request.bgm_path = *bgm;
  // The third argument stands in for a missing member: a payload that names just the music asks
  // for volume 0.15, looped, with a fade-in of 0.5 and a fade-out of 2.0.
  auto volume = read_number(*object, "volume", 0.15);
  if (!volume) return std::unexpected(volume.error());
  request.settings.volume = *volume;
  // Unlike the numbers around it, this member has no error to pass on and cannot end the call.
  request.settings.loop = read_truth(*object, "loop", true);
  auto fade_in = read_number(*object, "fade_in", 0.5);
  if (!fade_in) return std::unexpected(fade_in.error());
  request.settings.fade_in = *fade_in;
  auto fade_out = read_number(*object, "fade_out", 2.0);
  if (!fade_out) return std::unexpected(fade_out.error());
  request.settings.fade_out = *fade_out;
  auto shaping = read_mix_shaping(*object);
  if (!shaping) return std::unexpected(shaping.error());
  request.shaping = std::move(*shaping);
  auto output = read_text(*object, "output_path");
  if (!output) return std::unexpected(output.error());
  request.output_path = *output;
  // The user's word that a file at the output may be replaced: JSON true
  // alone, since the lenient truth values would take the text "false" for it.
  const auto agreed = object->find("replace_existing");
  // The end check has to come first, as a missing member leaves nothing to dereference. Missing, 1
  // and "true" all come out as false.
  request.replace_existing = agreed != object->end() && agreed->is_boolean() && agreed->get<bool>();
  return request;
}

}  // namespace

ApiBridge::Reply ApiBridge::export_video_with_bgm(const nlohmann::json& payload) {
  // A null sink: no progress callback is set below, and the reply is all the caller hears.
  return export_video_with_bgm(payload, nullptr);
}

// Replies once the mix has ended, so a caller that wants to stop it must call cancel_export from
// another thread. Every refusal before run_ffmpeg_bgm_mix returns without starting the mix.
ApiBridge::Reply ApiBridge::export_video_with_bgm(const nlohmann::json& payload, const MessageSink& post) {
  return replying([&]() -> Reply {
    std::shared_ptr<RunControl> control;
    {
      // Looking at the slot and taking it happen under one lock, so two calls cannot both find it
      // free. The lock is released before the long run, or cancel_export would wait for the export
      // it is meant to stop.
      std::lock_guard lock(mutex_);
      if (export_control_) return failure("書き出しはすでに実行中です。");
      control = export_control_ = std::make_shared<RunControl>();
    }
    // The slot is free again however the export ends.
    struct ExportSlot {
      ApiBridge& bridge;
      // The guard is declared after the busy check, so a second call that is turned away does not
      // free the slot of the export still running.
      ~ExportSlot() {
        std::lock_guard lock(bridge.mutex_);
        bridge.export_control_.reset();
      }
    } slot{*this};

    auto request = read_export_request(payload, *this);
    if (!request) {
      log_error("export_video_with_bgm", request.error());
      return failure(request.error());
    }
    // The page names the files as it was shown them; these are their real names.
    for (auto* path : {&request->video_path, &request->bgm_path, &request->output_path}) {
      // Empty paths are left for later: an empty input meets the existence checks, an empty output
      // gets a generated name.
      if (path->empty()) continue;
      auto resolved = resolve_page_path(*path);
      if (!resolved) return failure(resolved.error());
      *path = std::move(*resolved);
    }
    if (!path_exists(request->video_path)) return failure("動画ファイルが存在しません。");
    if (!path_exists(request->bgm_path)) {
      return failure("BGMファイルが指定されていないか、存在しません。");
    }
    for (const auto* input : {&request->video_path, &request->bgm_path}) {
      if (names_other_than_a_file(*input)) return failure(not_a_file(*input));
    }
    // The name is derived from the video's path, so this must come after that path has been
    // resolved and checked.
    if (request->output_path.empty()) request->output_path = mixed_output_path_for(request->video_path);

    MixRun run;
    // A bare pointer: the local shared_ptr keeps the control alive until the run has returned.
    run.control = control.get();
    run.replace_existing = request->replace_existing;
    RateLimiter pace(kProgressGap);
    if (post) {
      // Captures by reference, which holds because pace and post both outlive the run. For the
      // same reason pace is declared outside the if.
      run.on_progress = [&](double seconds, double duration) {
        // A report that comes too soon is dropped, not kept for later, so the last message may
        // fall short of the duration. The end is told by the reply.
        if (!pace.allow(RateLimiter::Clock::now())) return;
        Reply message;
        message["type"] = "export_progress";
        message["seconds"] = seconds;
        message["duration"] = duration;
        post(message);
      };
    }
    auto mixed = run_ffmpeg_bgm_mix(request->video_path, request->bgm_path, request->settings, request->shaping,
                                    request->output_path, run);
    if (!mixed) {
      // Stopping is what the user asked for, not a failure to log.
      if (mixed.error().kind == ProcessFailure::Kind::cancelled) return failure("書き出しを中止しました。");
      log_error("export_video_with_bgm", mixed.error().description);
      // The log line above keeps the description as it came; the page gets it with the paths in
      // their displayed form.
      return failure(with_paths_shown(mixed.error().description,
                                      {request->video_path, request->bgm_path, request->output_path}));
    }
    Reply reply;
    reply["success"] = true;
    // When the page sent no output path, this is where it learns the generated one.
    reply["output_path"] = display_path(request->output_path);
    reply["message"] = "BGM付き動画の書き出しが完了しました。";
    return reply;
  });
}

// Asks the running export to stop and does not wait for it: the export still gives its own reply
// and frees the slot itself. With nothing running this succeeds too, with "cancelled" false.
ApiBridge::Reply ApiBridge::cancel_export() {
  return replying([&]() -> Reply {
    std::shared_ptr<RunControl> control;
    {
      std::lock_guard lock(mutex_);
      control = export_control_;
    }
    // Called outside the lock. The copied shared_ptr keeps the control valid even if the export
    // ends in between.
    if (control) control->cancel();
    Reply reply;
    reply["success"] = true;
    reply["cancelled"] = control != nullptr;
    return reply;
  });
}

ApiBridge::Reply ApiBridge::select_output_file(const std::string& suggested_path) {
  return replying([&]() -> Reply {
    FileDialogs* shell = dialogs();
    if (shell == nullptr) return failure("ファイルを選ぶウィンドウがありません。");
    auto chosen = shell->save_file(suggested_path, video_filters());
    // Two layers: an error means the dialog failed, an empty value inside a good result means that
    // no file was chosen.
    if (!chosen) return failure(chosen.error());
    if (!*chosen) return cancelled();
    Reply reply;
    reply["success"] = true;
    reply["path"] = display_path(**chosen);
    return reply;
  });
}

ApiBridge::Reply ApiBridge::check_output_file(const std::string& page_path) {
  return replying([&]() -> Reply {
    const auto output_path = resolve_page_path(page_path);
    if (!output_path) return failure(output_path.error());
    const auto output = inspect_mix_output(*output_path);
    if (!output) return failure(output.error());
    Reply reply;
    reply["success"] = true;
    reply["exists"] = output->taken;
    // An empty string, not null, when the output is not a link.
    reply["link_target"] = output->link ? display_path(output->target) : std::string();
    reply["target_exists"] = output->existing.has_value();
    return reply;
  });
}
