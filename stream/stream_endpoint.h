#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>

// The "/stream" route of the loopback HTTP server, from which the editor
// page's player plays the current video (and nothing else on the machine).
//
// Every answer of the route starts with the headers
//   Access-Control-Allow-Origin: *
//   Access-Control-Allow-Methods: GET, OPTIONS
//   Access-Control-Allow-Headers: Range, Content-Type
// in this order on the wire. A request whose `token` parameter is not the
// stream token gets 403 "Forbidden". OPTIONS answers 200 with an empty body.
// GET (and HEAD) add "Accept-Ranges: bytes" and answer with the file that
// resolve_stream_target picks (stream_target.h), or 404 "File not found":
// the whole file (200), one range (206 with Content-Range), several ranges
// (206 multipart/byteranges) or no satisfiable range (416 with
// "Content-Range: bytes */<size>"), as decide_byte_ranges decides; a Range
// header sent with If-Range is ignored, since the route gives no validators.
// The file is opened once per request and read as the socket takes it.

// The current video, read afresh for every request. Called on server threads;
// it must be safe to call concurrently with whatever changes the video.
using CurrentVideoSource = std::function<std::optional<std::string>()>;

// How the file's bytes leave the server. `direct`: from the page cache to
// the socket with sendfile(2) on a StreamServer (stream_server.h), falling
// back to `content_provider` on any other server; `content_provider`: read into a
// per-thread buffer and handed to the library as it asks. Tests choose the
// latter to cover it; the program uses the default.
enum class BodyDelivery { direct, content_provider };

// Registers OPTIONS "/stream" and then GET "/stream". `token` is the stream
// token; when it is empty every request is refused.
//
// The route is the server's only one, so this also sets up the server for
// streaming: the settings of configure_stream_server, its error handler
// (the answer to Range headers the library itself refuses) and its logger
// (which sends direct bodies). The server must not be given others.
void register_stream_routes(httplib::Server& server, CurrentVideoSource current_video, std::string token,
                            BodyDelivery delivery = BodyDelivery::direct);

// Server settings for streaming to a player: TCP_NODELAY (otherwise a small
// answer written as header block and body waits on the peer's delayed ACK)
// and keep-alive for up to 100 requests. A StreamServer (stream_server.h)
// serves each open connection on a thread of its own.
void configure_stream_server(httplib::Server& server);
