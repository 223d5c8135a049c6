#include "stream/stream_endpoint.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "stream/body_sender.h"
#include "stream/byte_ranges.h"
#include "stream/mime_types.h"
#include "stream/range_body.h"
#include "stream/stream_access.h"
#include "stream/stream_server.h"
#include "stream/stream_target.h"

namespace {

constexpr char not_found_text[] = "File not found";
constexpr char no_signal_text[] = "Not found";
constexpr char forbidden_text[] = "Forbidden";
constexpr char signal_content_type[] = "application/octet-stream";

// Bytes read from the file per write to the socket when the library sends
// the body; each server thread keeps one such buffer for all its requests.
constexpr std::size_t read_buffer_size = 256 * 1024;

struct StreamRoute {
  MediaSources sources;
  std::string token;
  BodyDelivery delivery;
};

// --- Workarounds for cpp-httplib 0.11.4 (Debian 12). Remove each with a
// --- library version that no longer needs it.

// The library keeps headers in a multimap sorted by name, so three separate
// entries would go out as Headers, Methods, Origin. The three are one entry
// whose value carries the next two lines (constant text, nothing from the
// request). The library's Response::set_header refuses CR/LF, hence emplace.
// Remove with a library version that writes headers in the order they are set.
void set_access_control_headers(httplib::Response& res) {
  res.headers.emplace("Access-Control-Allow-Origin",
                      "*\r\n"
                      "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
                      "Access-Control-Allow-Headers: Range, Content-Type");
}

bool has_access_control_headers(const httplib::Response& res) {
  return res.has_header("Access-Control-Allow-Origin");
}

// The library applies the ranges it parsed to whatever the handler answers,
// and gets the edges wrong: a range starting past the end answers 206 with an
// empty body, an end past the file is not clamped (Content-Length lies),
// "bytes=N-" past the end wraps Content-Length around 2^64, and multipart
// parts say "/0" for the size. Range handling is taken out of its hands: the
// handler empties the parsed ranges (the Request is a non-const object inside
// the library; only the handler sees it as const) and sends exactly the bytes
// and headers that decide_byte_ranges calls for. Remove with a library
// version that gets these cases right (the endpoint tests name each one).
void take_range_handling_from_library(const httplib::Request& req) {
  const_cast<httplib::Request&>(req).ranges.clear();
}

// The library cannot send a file with sendfile(2); its body path copies
// every byte twice (file to buffer, buffer to socket), which costs several
// times nginx's CPU per request. So on a StreamServer, which tells the
// handler its connection's socket, a GET answer declares its Content-Length
// and leaves the body empty; the library writes the header block and then
// calls the logger on the same thread, which sends the body from the file
// straight to the socket. Remove with a library version that offers sendfile.
class OpenFile;
struct DirectBody {
  int socket;
  std::shared_ptr<OpenFile> file;
  ResponseBody body;
  int status;
};
std::optional<DirectBody>& pending_direct_body() {
  thread_local std::optional<DirectBody> pending;
  return pending;
}

// --- End of workarounds (one more in register_stream_routes).

void refuse(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

// An open file descriptor, closed when the last part of an answer using it
// is done.
class OpenFile {
 public:
  explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
  ~OpenFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

// What the content provider reads from, alive as long as the answer is.
struct BodySource {
  std::shared_ptr<OpenFile> file;
  ResponseBody body;
};

// Writes what of [offset, offset + length) of the body lies in one piece and
// fits the buffer. False when the file ends early (it shrank) or the client
// is gone, which makes the library close the connection.
bool write_body_bytes(const BodySource& source, std::uint64_t offset, std::uint64_t length,
                      httplib::DataSink& sink) {
  const auto [piece, offset_in_piece] = source.body.locate(offset);
  const std::uint64_t wanted = std::min(length, piece->size() - offset_in_piece);
  if (piece->file_length == 0) {
    return sink.write(piece->text.data() + offset_in_piece, static_cast<std::size_t>(wanted));
  }
  thread_local std::vector<char> buffer(read_buffer_size);
  const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, buffer.size()));
  ssize_t got;
  do {
    got = ::pread(source.file->descriptor(), buffer.data(), chunk,
                  static_cast<off_t>(piece->file_offset + offset_in_piece));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  return sink.write(buffer.data(), static_cast<std::size_t>(got));
}

std::string make_boundary() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string boundary = "mirelka-";
  for (int i = 0; i < 24; ++i) boundary += alphabet[generator() % 36];
  return boundary;
}

// A player asks for the rest of the file ("bytes=N-") at every seek and drops
// the connection when it seeks again. Left alone, the kernel lets the send
// queue of such a connection grow to megabytes, all pushed and then thrown
// away at the drop; half a MiB (the kernel doubles what is asked) still
// carries the video many times faster than it plays.
constexpr int rest_of_file_send_buffer = 256 * 1024;

// How an answer's body relates to the file.
enum class BodyExtent { up_to_the_end, other };

void send_body(const StreamRoute& route, const httplib::Request& req, httplib::Response& res,
               std::shared_ptr<OpenFile> file, ResponseBody body, const std::string& content_type,
               BodyExtent extent = BodyExtent::other) {
  if (body.size() == 0) {
    res.set_header("Content-Type", content_type);  // the library adds "Content-Length: 0"
    return;
  }
  if (route.delivery == BodyDelivery::direct && req.method == "GET") {
    const int socket = serving_connection_socket();
    if (socket >= 0) {
      if (extent == BodyExtent::up_to_the_end) {
        ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &rest_of_file_send_buffer, sizeof rest_of_file_send_buffer);
      }
      res.set_header("Content-Type", content_type);
      res.set_header("Content-Length", std::to_string(body.size()));
      pending_direct_body() =
          DirectBody{.socket = socket, .file = std::move(file), .body = std::move(body), .status = res.status};
      return;
    }
  }
  const auto length = static_cast<std::size_t>(body.size());
  auto source = std::make_shared<const BodySource>(BodySource{.file = std::move(file), .body = std::move(body)});
  res.set_content_provider(length, content_type,
                           [source](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
                             return write_body_bytes(*source, offset, wanted, sink);
                           });
}

// Sends the body that the handler left for after the header block, if this
// answer is the one it was left for.
void send_pending_body(const httplib::Response& res) {
  auto pending = std::exchange(pending_direct_body(), std::nullopt);
  if (!pending || res.status != pending->status || !has_access_control_headers(res) ||
      res.get_header_value("Content-Length") != std::to_string(pending->body.size())) {
    return;
  }
  // The stream server's socket has its send timeout already.
  if (!send_body_to_socket(pending->socket, pending->file->descriptor(), pending->body, std::nullopt)) {
    // The promised length was not met: the connection cannot carry another answer.
    end_serving_connection();
  }
}

void options_route(const StreamRoute& route, const httplib::Request& req, httplib::Response& res) {
  take_range_handling_from_library(req);
  set_access_control_headers(res);
  if (!stream_token_matches(req.get_param_value("token"), route.token)) return refuse(res, 403, forbidden_text);
  res.status = 200;
}

// The start of every GET (and HEAD) answer. False when the token is wrong; the
// answer is then 403.
bool admit(const StreamRoute& route, const httplib::Request& req, httplib::Response& res) {
  pending_direct_body().reset();
  take_range_handling_from_library(req);
  set_access_control_headers(res);
  res.set_header("Accept-Ranges", "bytes");
  if (stream_token_matches(req.get_param_value("token"), route.token)) return true;
  refuse(res, 403, forbidden_text);
  return false;
}

// Answers with the whole file or the ranges of it that the request asks for.
void send_file(const StreamRoute& route, const httplib::Request& req, httplib::Response& res,
               std::shared_ptr<OpenFile> file, std::uint64_t file_size, const std::string& content_type) {
  // One Range header, without If-Range: with no validator to compare,
  // If-Range never matches, and then the whole file is the answer.
  RangeDecision decision;
  if (req.get_header_value_count("Range") == 1 && !req.has_header("If-Range")) {
    decision = decide_byte_ranges(req.get_header_value("Range"), file_size);
  }
  switch (decision.answer) {
    case RangeAnswer::whole:
      res.status = 200;
      return send_body(route, req, res, std::move(file), file_slice_body(0, file_size), content_type);
    case RangeAnswer::unsatisfiable:
      res.status = 416;
      res.set_header("Content-Range", unsatisfied_content_range_value(file_size));
      return;
    case RangeAnswer::partial:
      res.status = 206;
      if (decision.ranges.size() == 1) {
        const ByteRange& range = decision.ranges.front();
        res.set_header("Content-Range", content_range_value(range, file_size));
        const bool to_the_end = range.first + range.length == file_size;
        return send_body(route, req, res, std::move(file), file_slice_body(range.first, range.length),
                         content_type, to_the_end ? BodyExtent::up_to_the_end : BodyExtent::other);
      }
      const std::string boundary = make_boundary();
      return send_body(route, req, res, std::move(file),
                       multipart_body(decision.ranges, file_size, content_type, boundary),
                       multipart_content_type(boundary));
  }
}

// Opens the file at `path` and answers with it, or with 404 and
// `not_found` when there is no such regular file.
void send_file_at(const StreamRoute& route, const httplib::Request& req, httplib::Response& res,
                  const std::filesystem::path& path, const std::string& content_type, const char* not_found) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the
  // thread; reads of a regular file are unaffected.
  auto file = std::make_shared<OpenFile>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat status {};
  if (file->descriptor() < 0 || ::fstat(file->descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return refuse(res, 404, not_found);
  }
  send_file(route, req, res, std::move(file), static_cast<std::uint64_t>(status.st_size), content_type);
}

void stream_video(const StreamRoute& route, const httplib::Request& req, httplib::Response& res) {
  if (!admit(route, req, res)) return;
  const auto target = resolve_stream_target(req.get_param_value("path"), route.sources.current_video());
  if (!target) return refuse(res, 404, not_found_text);
  send_file_at(route, req, res, *target, std::string(mime_type_for(target->native())), not_found_text);
}

// The page reads the signal and the music by byte range, so it must see
// how long the whole file is (the size after "/" in Content-Range), which a
// cross-origin answer hides unless named here.
void expose_length_headers(httplib::Response& res) {
  res.set_header("Access-Control-Expose-Headers", "Content-Range, Content-Length");
}

void send_waveform(const StreamRoute& route, const httplib::Request& req, httplib::Response& res) {
  if (!admit(route, req, res)) return;
  expose_length_headers(res);
  const auto target = resolve_waveform_target(req.get_param_value("v"), route.sources.kept_signal);
  if (!target) return refuse(res, 404, no_signal_text);
  if (target->empty()) {
    // No sound: answered as an empty file.
    return send_file(route, req, res, std::make_shared<OpenFile>(-1), 0, signal_content_type);
  }
  // A later video removes the file: then this generation has no signal either.
  send_file_at(route, req, res, *target, signal_content_type, no_signal_text);
}

void send_music(const StreamRoute& route, const httplib::Request& req, httplib::Response& res) {
  if (!admit(route, req, res)) return;
  expose_length_headers(res);
  const auto target = resolve_music_target(req.get_param_value("path"), route.sources.is_chosen_music);
  if (!target) return refuse(res, 404, not_found_text);
  send_file_at(route, req, res, *target, std::string(mime_type_for(target->native())), not_found_text);
}

using RouteAnswer = void (*)(const StreamRoute&, const httplib::Request&, httplib::Response&);

// Each route's path and its GET (and HEAD) answer.
constexpr std::pair<const char*, RouteAnswer> routes[] = {
    {"/stream", stream_video},
    {"/waveform", send_waveform},
    {"/music", send_music},
};

}  // namespace

void configure_stream_server(httplib::Server& server) {
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(100);
}

void register_stream_routes(httplib::Server& server, MediaSources sources, std::string token,
                            BodyDelivery delivery) {
  configure_stream_server(server);
  auto route = std::make_shared<const StreamRoute>(
      StreamRoute{.sources = std::move(sources), .token = std::move(token), .delivery = delivery});
  for (const auto& [path, answer] : routes) {
    server.Options(path,
                   [route](const httplib::Request& req, httplib::Response& res) { options_route(*route, req, res); });
    server.Get(path, [route, answer](const httplib::Request& req, httplib::Response& res) { answer(*route, req, res); });
  }
  server.set_logger([](const httplib::Request&, const httplib::Response& res) { send_pending_body(res); });

  // Workaround for cpp-httplib 0.11.4: a Range header that its own parser
  // refuses ("items=0-1", "bytes=5-3", a number past 2^63, a blank after
  // "=") is answered 416 before any route runs, without the access-control
  // headers, where HTTP says to ignore an unknown unit or invalid syntax. The
  // error handler sees that answer (the only 416 of these routes without
  // those headers) and answers as the route does, whose own parser then
  // decides what the header asks. Remove with a library version that lets
  // every Range header reach the route.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [route](const httplib::Request& req, httplib::Response& res) {
        const auto found = std::ranges::find_if(routes, [&](const auto& entry) { return req.path == entry.first; });
        if (res.status != 416 || found == std::end(routes) || has_access_control_headers(res)) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        if (req.method == "OPTIONS") {
          options_route(*route, req, res);
        } else if (req.method == "GET" || req.method == "HEAD") {
          found->second(*route, req, res);
        } else {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
}
