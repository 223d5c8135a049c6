#include "stream/stream_endpoint.h"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <random>

#include "common/files.h"
#include "stream/byte_ranges.h"
#include "stream/mime_types.h"
#include "stream/stream_access.h"

namespace {

constexpr char not_found_text[] = "File not found";
constexpr char no_signal_text[] = "Not found";
constexpr char forbidden_text[] = "Forbidden";
constexpr char signal_content_type[] = "application/octet-stream";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

StreamAnswer with_access_control() {
  StreamAnswer answer;
  answer.headers = {
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "GET, OPTIONS"},
      {"Access-Control-Allow-Headers", "Range, Content-Type"},
  };
  return answer;
}

StreamAnswer refuse(StreamAnswer answer, int status, const char* text) {
  answer.status = status;
  answer.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  answer.body = ResponseBody({BodyPiece{.text = text}});
  return answer;
}

// The start of every GET (and HEAD) answer: the answer so far when the token
// is right, otherwise the whole answer, 403.
std::expected<StreamAnswer, StreamAnswer> admit(const StreamRequest& request, const std::string& token) {
  StreamAnswer answer = with_access_control();
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  if (!stream_token_matches(request.parameter("token"), token)) {
    return std::unexpected(refuse(std::move(answer), 403, forbidden_text));
  }
  return answer;
}

std::string make_boundary() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string boundary = "mirelka-";
  for (int i = 0; i < 24; ++i) boundary += alphabet[generator() % 36];
  return boundary;
}

// Completes `answer` with the whole file or the ranges of it that the
// request asks for.
StreamAnswer send_file(const StreamRequest& request, StreamAnswer answer, FileDescriptor file, std::uint64_t file_size,
                       const std::string& content_type) {
  // One Range header, without If-Range: with no validator to compare,
  // If-Range never matches, and then the whole file is the answer.
  RangeDecision decision;
  if (request.header_count("Range") == 1 && request.header_count("If-Range") == 0) {
    decision = decide_byte_ranges(request.header("Range"), file_size);
  }
  switch (decision.answer) {
    case RangeAnswer::whole:
      answer.status = 200;
      answer.headers.emplace_back("Content-Type", content_type);
      answer.body = file_slice_body(0, file_size);
      break;
    case RangeAnswer::unsatisfiable:
      answer.status = 416;
      answer.headers.emplace_back("Content-Range", unsatisfied_content_range_value(file_size));
      return answer;
    case RangeAnswer::partial:
      answer.status = 206;
      if (decision.ranges.size() == 1) {
        const ByteRange& range = decision.ranges.front();
        answer.headers.emplace_back("Content-Type", content_type);
        answer.headers.emplace_back("Content-Range", content_range_value(range, file_size));
        answer.body = file_slice_body(range.first, range.length);
        answer.rest_of_file = range.first + range.length == file_size;
      } else {
        const std::string boundary = make_boundary();
        answer.headers.emplace_back("Content-Type", multipart_content_type(boundary));
        answer.body = multipart_body(decision.ranges, file_size, content_type, boundary);
      }
      break;
  }
  answer.file = std::move(file);
  return answer;
}

// Opens the file at `path` and completes `answer` with it, or with 404 and
// `not_found` when there is no such regular file.
StreamAnswer send_file_at(const StreamRequest& request, StreamAnswer answer, const std::filesystem::path& path,
                          const std::string& content_type, const char* not_found) {
  // A FIFO put in the file's place is refused without holding the thread.
  auto opened = open_regular_file(path);
  if (!opened) return refuse(std::move(answer), 404, not_found);
  return send_file(request, std::move(answer), std::move(opened->file), opened->size, content_type);
}

// The page reads the signal and the music by byte range, so it must see
// how long the whole file is (the size after "/" in Content-Range), which a
// cross-origin answer hides unless named here.
void expose_length_headers(StreamAnswer& answer) {
  answer.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Content-Length");
}

// Which of a signal's files a "/waveform" request names: -1 for the
// samples (no "level" parameter), a level's number for "level=<digit>",
// nothing for any other value.
std::optional<int> signal_level(const StreamRequest& request) {
  const bool named = std::ranges::any_of(request.query, [](const auto& entry) { return entry.first == "level"; });
  if (!named) return -1;
  const std::string value = request.parameter("level");
  if (value.size() != 1 || value[0] < '0' || value[0] > '9') return std::nullopt;
  return value[0] - '0';
}

}  // namespace

std::string StreamRequest::parameter(std::string_view name) const {
  const auto found = std::ranges::find_if(query, [&](const auto& entry) { return entry.first == name; });
  return found == query.end() ? std::string() : found->second;
}

std::size_t StreamRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(headers, [&](const auto& entry) { return equals_ignoring_case(entry.first, name); }));
}

std::string StreamRequest::header(std::string_view name) const {
  const auto found =
      std::ranges::find_if(headers, [&](const auto& entry) { return equals_ignoring_case(entry.first, name); });
  return found == headers.end() ? std::string() : found->second;
}

StreamEndpoint::StreamEndpoint(MediaSources sources, std::string token)
    : sources_(std::move(sources)), token_(std::move(token)) {}

StreamAnswer StreamEndpoint::answer(const StreamRequest& request) const {
  using Route = StreamAnswer (StreamEndpoint::*)(const StreamRequest&) const;
  static constexpr std::pair<std::string_view, Route> routes[] = {
      {"/stream", &StreamEndpoint::stream_video},
      {"/waveform", &StreamEndpoint::send_waveform},
      {"/music", &StreamEndpoint::send_music},
  };
  const auto route = std::ranges::find(routes, request.path, &std::pair<std::string_view, Route>::first);
  if (route == std::end(routes)) return {};
  if (request.method == "GET" || request.method == "HEAD") return (this->*route->second)(request);
  if (request.method != "OPTIONS") return {};
  StreamAnswer answer = with_access_control();
  if (!stream_token_matches(request.parameter("token"), token_)) {
    return refuse(std::move(answer), 403, forbidden_text);
  }
  answer.status = 200;
  return answer;
}

StreamAnswer StreamEndpoint::stream_video(const StreamRequest& request) const {
  auto admitted = admit(request, token_);
  if (!admitted) return std::move(admitted.error());
  const auto target = resolve_stream_target(
      request.parameter("path"), sources_.current_video ? sources_.current_video() : std::nullopt);
  if (!target) return refuse(std::move(*admitted), 404, not_found_text);
  return send_file_at(request, std::move(*admitted), *target, std::string(mime_type_for(target->native())),
                      not_found_text);
}

StreamAnswer StreamEndpoint::send_waveform(const StreamRequest& request) const {
  auto admitted = admit(request, token_);
  if (!admitted) return std::move(admitted.error());
  // The page also reads how much has been decoded so far.
  admitted->headers.emplace_back("Access-Control-Expose-Headers",
                                 "Content-Range, Content-Length, X-Decoded-Bytes, X-Decode-Complete");
  const auto target = resolve_waveform_target(request.parameter("v"), sources_.kept_signal);
  const auto level = signal_level(request);
  if (!target || !level) return refuse(std::move(*admitted), 404, no_signal_text);
  const auto add_decode_headers = [&](std::uint64_t readable) {
    admitted->headers.emplace_back("X-Decoded-Bytes", std::to_string(readable));
    admitted->headers.emplace_back("X-Decode-Complete", target->ended ? "1" : "0");
  };
  if (target->raw.path.empty()) {
    // No sound: the samples and every level are answered as an empty file.
    add_decode_headers(0);
    return send_file(request, std::move(*admitted), FileDescriptor(), 0, signal_content_type);
  }
  const SignalFile* file = &target->raw;
  std::uint64_t unit = 2;  // bytes a sample
  if (*level >= 0) {
    const auto k = static_cast<std::size_t>(*level);
    if (k >= target->levels.size() || target->levels[k].path.empty()) {
      return refuse(std::move(*admitted), 404, no_signal_text);
    }
    file = &target->levels[k];
    unit = 4;  // bytes a pair
  }
  // A later video removes the files: then this generation has no signal either.
  auto opened = open_regular_file(file->path);
  if (!opened) return refuse(std::move(*admitted), 404, no_signal_text);
  // A signal still decoded into is read no further than recorded, in whole
  // samples or pairs, however far the file has grown meanwhile.
  std::uint64_t readable = opened->size;
  if (file->readable_bytes) readable = std::min(*file->readable_bytes, opened->size / unit * unit);
  add_decode_headers(readable);
  return send_file(request, std::move(*admitted), std::move(opened->file), readable, signal_content_type);
}

StreamAnswer StreamEndpoint::send_music(const StreamRequest& request) const {
  auto admitted = admit(request, token_);
  if (!admitted) return std::move(admitted.error());
  expose_length_headers(*admitted);
  const auto target = resolve_music_target(request.parameter("path"), sources_.is_chosen_music);
  if (!target) return refuse(std::move(*admitted), 404, not_found_text);
  return send_file_at(request, std::move(*admitted), *target, std::string(mime_type_for(target->native())),
                      not_found_text);
}
