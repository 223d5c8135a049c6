// The bridge's subtitle files in other formats: a file chosen to import,
// read for the page to convert, and an SRT file chosen to export to,
// written from the page's text.

#include <mutex>

#include "bridge/api_bridge.h"
#include "bridge/export_targets.h"
#include "bridge/method_support.h"
#include "bridge/page_paths.h"
#include "bridge/payload.h"
#include "bridge/subtitle_files.h"
#include "bridge/subtitle_sources.h"
#include "bridge/video_paths.h"
#include "common/files.h"

namespace {

using method_support::absolute_text;
using method_support::failure;
using method_support::names_other_than_a_file;
using method_support::not_a_file;
using method_support::replying;

// The page tells a cancelled dialog from a failure by "cancelled".
ApiBridge::Reply cancelled_by_user() {
  ApiBridge::Reply reply;
  reply["success"] = false;
  reply["cancelled"] = true;
  return reply;
}

const std::vector<FileFilter>& subtitle_filters() {
  static const std::vector<FileFilter> filters = {
      {"字幕ファイル (*.vtt;*.srt;*.ass;*.ssa;*.sbv;*.txt)", {"*.vtt", "*.srt", "*.ass", "*.ssa", "*.sbv", "*.txt"}},
      {"すべてのファイル (*.*)", {"*.*"}},
  };
  return filters;
}

const std::vector<FileFilter>& srt_filters() {
  static const std::vector<FileFilter> filters = {{"SRT 字幕 (*.srt)", {"*.srt"}}};
  return filters;
}

}  // namespace

ApiBridge::Reply ApiBridge::select_subtitle_file() {
  return replying([&]() -> Reply {
    FileDialogs* shell = dialogs();
    if (shell == nullptr) return failure("ファイルを選ぶウィンドウがありません。");
    auto chosen = shell->open_file(subtitle_filters());
    if (!chosen) return failure(chosen.error());
    if (chosen->empty()) return cancelled_by_user();
    const std::string path = absolute_text(chosen->front());
    if (names_other_than_a_file(path)) return failure(not_a_file(display_path(path)));
    {
      // Only what the user chose here may be read through read_import_file.
      std::lock_guard lock(mutex_);
      chosen_imports_.insert(path);
    }
    Reply reply;
    reply["success"] = true;
    reply["path"] = display_path(path);
    reply["filename"] = file_name_of(display_path(path));
    return reply;
  });
}

ApiBridge::Reply ApiBridge::read_import_file(const std::string& page_path) {
  return replying([&]() -> Reply {
    const auto resolved = resolve_page_path(page_path);
    if (!resolved) return failure(resolved.error());
    const std::string path = absolute_text(*resolved);
    bool chosen = false;
    {
      std::lock_guard lock(mutex_);
      chosen = chosen_imports_.contains(path);
    }
    if (!chosen) {
      return failure(page_path + " は読み込めません。字幕の読み込みで選んだファイルだけを読み込めます。");
    }
    if (names_other_than_a_file(path)) return failure(not_a_file(display_path(path)));
    auto bytes = read_subtitle_bytes(path);
    if (!bytes) return failure(bytes.error());
    Reply reply;
    reply["success"] = true;
    reply["path"] = display_path(path);
    reply["filename"] = file_name_of(display_path(path));
    reply["data"] = std::move(bytes->base64);
    reply["size"] = bytes->size;
    return reply;
  });
}

ApiBridge::Reply ApiBridge::select_srt_file(const std::string& suggested_path) {
  return replying([&]() -> Reply {
    FileDialogs* shell = dialogs();
    if (shell == nullptr) return failure("ファイルを選ぶウィンドウがありません。");
    const auto suggested = resolve_page_path(suggested_path);
    if (!suggested) return failure(suggested.error());
    auto chosen = shell->save_file(*suggested, srt_filters());
    if (!chosen) return failure(chosen.error());
    if (!*chosen) return cancelled_by_user();
    const std::string path = absolute_text(**chosen);
    if (auto refusal = export_refusal(path, current_video_path().value_or(""))) return failure(*refusal);
    {
      // Only what the user chose here may be written through write_srt_file.
      std::lock_guard lock(mutex_);
      chosen_srt_targets_.insert(path);
    }
    Reply reply;
    reply["success"] = true;
    reply["path"] = display_path(path);
    return reply;
  });
}

ApiBridge::Reply ApiBridge::write_srt_file(const nlohmann::json& payload) {
  return replying([&]() -> Reply {
    auto object = parse_payload(payload);
    if (!object) return failure(object.error());
    // A missing content is refused rather than written as an empty file.
    for (const char* key : {"path", "content"}) {
      const auto member = object->find(key);
      if (member == object->end() || member->is_null()) return failure(std::string(key) + " が指定されていません。");
    }
    auto page_path = read_text(*object, "path");
    if (!page_path) return failure(page_path.error());
    auto content = read_text(*object, "content");
    if (!content) return failure(content.error());

    const auto resolved = resolve_page_path(*page_path);
    if (!resolved) return failure(resolved.error());
    const std::string path = absolute_text(*resolved);
    bool chosen = false;
    {
      std::lock_guard lock(mutex_);
      chosen = chosen_srt_targets_.contains(path);
    }
    if (!chosen) {
      return failure(*page_path + " には書き出せません。SRT の書き出しで選んだファイルにだけ書き出せます。");
    }
    // One write of the user's files at a time, the subtitle file's save
    // included; the video's own files are checked again under it, since a
    // link may have been put at the chosen name since the dialog.
    std::lock_guard saving(save_mutex_);
    if (auto refusal = export_refusal(path, current_video_path().value_or(""))) return failure(*refusal);
    if (auto written = write_file_atomically(path, *content); !written) {
      return failure(with_paths_shown(written.error(), {path}));
    }
    Reply reply;
    reply["success"] = true;
    reply["path"] = display_path(path);
    return reply;
  });
}
