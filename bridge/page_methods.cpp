#include "bridge/page_methods.h"

#include <algorithm>
#include <stdexcept>

#include "bridge/api_bridge.h"

namespace {

using nlohmann::json;

// The call's first argument, or null when the page passed none.
const json& first_argument(const json& arguments) {
  // Static, since the function returns a reference that must stay valid after it returns. A
  // default-constructed json is null.
  static const json none;
  return arguments.empty() ? none : arguments.front();
}

// A path argument must be text; anything else is a mistake in the page, and
// its promise is rejected rather than the method run with a made-up path.
std::string path_argument(const json& arguments) {
  const json& value = first_argument(arguments);
  // A missing argument arrives here as null, which is no string either, so it throws like a number
  // would.
  if (!value.is_string()) throw std::invalid_argument("expects a path (text) as its argument");
  return value.get<std::string>();
}

}  // namespace

PageMethods api_bridge_methods(ApiBridge& bridge) {
  ApiBridge* b = &bridge;
  return {
      {"get_video_info", CallThread::worker,
       [b](const json&, const MessagePoster&) { return b->get_video_info(); }},
      // The decode it starts goes on after the reply and posts through a
      // copy of `post`, which the shell keeps valid for the program's life.
      {"open_video", CallThread::worker,
       [b](const json&, const MessagePoster& post) { return b->open_video(post); }},
      {"select_video_file", CallThread::main,
       [b](const json&, const MessagePoster&) { return b->select_video_file(); }},
      {"parse_vtt_file", CallThread::worker,
       [b](const json& arguments, const MessagePoster&) {
         return b->parse_vtt_file(path_argument(arguments));
       }},
      {"select_audio_file", CallThread::main,
       [b](const json&, const MessagePoster&) { return b->select_audio_file(); }},
      {"get_audio_base64", CallThread::worker,
       [b](const json& arguments, const MessagePoster&) {
         return b->get_audio_base64(path_argument(arguments));
       }},
      {"save_vtt", CallThread::worker,
       [b](const json& arguments, const MessagePoster&) { return b->save_vtt(first_argument(arguments)); }},
      {"export_video_with_bgm", CallThread::worker,
       [b](const json& arguments, const MessagePoster& post) {
         return b->export_video_with_bgm(first_argument(arguments), post);
       }},
      {"save_draft", CallThread::worker,
       [b](const json& arguments, const MessagePoster&) { return b->save_draft(first_argument(arguments)); }},
      {"load_draft", CallThread::worker,
       [b](const json& arguments, const MessagePoster&) { return b->load_draft(path_argument(arguments)); }},
      {"discard_draft", CallThread::worker,
       [b](const json& arguments, const MessagePoster&) {
         return b->discard_draft(path_argument(arguments));
       }},
      {"load_settings", CallThread::worker,
       [b](const json&, const MessagePoster&) { return b->load_settings(); }},
      {"save_settings", CallThread::worker,
       [b](const json& arguments, const MessagePoster&) {
         return b->save_settings(first_argument(arguments));
       }},
      {"get_frame_timing", CallThread::worker,
       [b](const json& arguments, const MessagePoster&) {
         return b->get_frame_timing(path_argument(arguments));
       }},
      // Only sets a flag and signals: nothing that would keep the window waiting.
      {"cancel_export", CallThread::main, [b](const json&, const MessagePoster&) { return b->cancel_export(); }},
      {"select_output_file", CallThread::main,
       [b](const json& arguments, const MessagePoster&) {
         return b->select_output_file(path_argument(arguments));
       }},
      // A look at the file system, which a slow or hung mount could drag out.
      {"check_output_file", CallThread::worker,
       [b](const json& arguments, const MessagePoster&) {
         return b->check_output_file(path_argument(arguments));
       }},
      {"get_stream_url", CallThread::main, [b](const json&, const MessagePoster&) { return b->get_stream_url(); }},
      {"read_subtitle_file", CallThread::worker,
       [b](const json&, const MessagePoster&) { return b->read_subtitle_file(); }},
      {"select_subtitle_file", CallThread::main,
       [b](const json&, const MessagePoster&) { return b->select_subtitle_file(); }},
      {"read_import_file", CallThread::worker,
       [b](const json& arguments, const MessagePoster&) {
         return b->read_import_file(path_argument(arguments));
       }},
      {"select_srt_file", CallThread::main,
       [b](const json& arguments, const MessagePoster&) {
         return b->select_srt_file(path_argument(arguments));
       }},
      {"write_srt_file", CallThread::worker,
       [b](const json& arguments, const MessagePoster&) {
         return b->write_srt_file(first_argument(arguments));
       }},
  };
}

const PageMethod* find_page_method(const PageMethods& methods, std::string_view name) {
  // A linear search comparing names exactly; with a duplicate name the first entry would win.
  const auto found = std::ranges::find(methods, name, &PageMethod::name);
  // The pointer leads into the caller's table, so it is good only while that vector lives and is
  // not changed. An unknown name gives null, which must be checked before use.
  return found == methods.end() ? nullptr : &*found;
}

