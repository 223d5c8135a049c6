#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>

#include "stream/stream_target.h"

// The routes of the loopback HTTP server, from which the editor page reads
// the media it needs (and nothing else on the machine):
//   "/stream?path=...&token=..."  the current video, for the page's player;
//   "/waveform?token=...&v=<generation>"  the decoded sound of the video
//       opened as that generation, for the zoomable waveform;
//   "/music?path=...&token=..."  a music file the user chose, for its preview.
//
// Every answer of the routes starts with the headers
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
//
// "/waveform" answers the same way with the kept raw file that
// resolve_waveform_target picks, as "application/octet-stream"; a video
// without sound has an empty signal, answered as an empty file (200 with
// "Content-Length: 0"), and a generation without a signal gets 404 "Not
// found". "/music" answers like "/stream" with the file that
// resolve_music_target picks, or 404 "File not found".

// The current video, read afresh for every request. Called on server threads;
// it must be safe to call concurrently with whatever changes the video.
using CurrentVideoSource = std::function<std::optional<std::string>()>;

// Where the routes find what they serve. Each is called on server threads,
// afresh for every request, concurrently with whatever changes what it reads.
// A route without its source answers every request 404.
struct MediaSources {
  CurrentVideoSource current_video = {};
  KeptSignalSource kept_signal = {};
  ChosenMusicCheck is_chosen_music = {};
};

// How the file's bytes leave the server. `direct`: from the page cache to
// the socket with sendfile(2) on a StreamServer (stream_server.h), falling
// back to `content_provider` on any other server; `content_provider`: read into a
// per-thread buffer and handed to the library as it asks. Tests choose the
// latter to cover it; the program uses the default.
enum class BodyDelivery { direct, content_provider };

// Registers OPTIONS and GET for "/stream", "/waveform" and "/music". `token`
// is the stream token; when it is empty every request is refused.
//
// The routes are the server's only ones, so this also sets up the server for
// streaming: the settings of configure_stream_server, its error handler
// (the answer to Range headers the library itself refuses) and its logger
// (which sends direct bodies). The server must not be given others.
void register_stream_routes(httplib::Server& server, MediaSources sources, std::string token,
                            BodyDelivery delivery = BodyDelivery::direct);

// Server settings for streaming to a player: TCP_NODELAY (otherwise a small
// answer written as header block and body waits on the peer's delayed ACK)
// and keep-alive for up to 100 requests. A StreamServer (stream_server.h)
// serves each open connection on a thread of its own.
void configure_stream_server(httplib::Server& server);
