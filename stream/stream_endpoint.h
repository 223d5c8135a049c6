#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_descriptor.h"
#include "stream/range_body.h"
#include "stream/stream_target.h"

// The routes of the loopback HTTP server, from which the editor page reads
// the media it needs (and nothing else on the machine):
//   "/stream?path=...&token=..."  the current video, for the page's player;
//   "/waveform?token=...&v=<generation>"  the decoded sound of the video
//       opened as that generation, for the zoomable waveform;
//   "/music?path=...&token=..."  a music file the user chose, for its preview.
//
// Every answer of the routes carries the headers
//   Access-Control-Allow-Origin: *
//   Access-Control-Allow-Methods: GET, OPTIONS
//   Access-Control-Allow-Headers: Range, Content-Type
// A request whose `token` parameter is not the stream token gets 403
// "Forbidden". OPTIONS answers 200 with an empty body. GET (and HEAD) add
// "Accept-Ranges: bytes" and answer with the file that resolve_stream_target
// picks (stream_target.h), or 404 "File not found": the whole file (200), one
// range (206 with Content-Range), several ranges (206 multipart/byteranges)
// or no satisfiable range (416 with "Content-Range: bytes */<size>"), as
// decide_byte_ranges decides; a Range header sent with If-Range is ignored,
// since the route gives no validators. The file is opened once per request
// and read as the socket takes it.
//
// "/waveform" answers the same way, as "application/octet-stream", with the
// signal that resolve_waveform_target picks: its decoded samples, or with
// "&level=<k>" its level k (signal_levels.h). Only what can be read now
// counts as the file: the bytes recorded so far while the decode goes on
// (whole samples, whole pairs), so a range past them gets 416 with
// "Content-Range: bytes */<readable bytes>". Each such answer carries
// "X-Decoded-Bytes: <readable bytes>" and "X-Decode-Complete: 1" once the
// decode has ended (nothing more will come), "0" before. A video without
// sound has an empty signal, answered as an empty file (200 with
// "Content-Length: 0") for the samples and every level; a generation without
// a signal, a level that is not there and a "level" that is no digit get 404
// "Not found". "/music" answers like "/stream" with the file that
// resolve_music_target picks, or 404 "File not found". The answers of both
// to a request with the right token also expose Content-Range and
// Content-Length to the page's scripts, and those of "/waveform" the two
// headers above.
//
// Any other path or method gets 404 with an empty body.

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

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as the server read it.
struct StreamRequest {
  std::string method;
  std::string path;   // without the query
  HeaderList query;   // its parameters, each decoded once, in the order sent
  HeaderList headers;  // in the order sent

  // The value of the first query parameter named exactly `name`, or "".
  std::string parameter(std::string_view name) const;
  // How many header fields are named `name` (compared without case), and
  // the value of the first.
  std::size_t header_count(std::string_view name) const;
  std::string header(std::string_view name) const;
};

// The answer to one request. The server adds Content-Length (the body's
// size) and sends the body, unless the request is HEAD.
struct StreamAnswer {
  int status = 404;
  HeaderList headers;
  // Text pieces and pieces of `file`.
  ResponseBody body{{}};
  FileDescriptor file;
  // One range that runs to the end of the file ("bytes=N-"): a player asks
  // so at every seek and drops the connection when it seeks again.
  bool rest_of_file = false;
};

// The routes above, as one function from a request to its answer. Safe to
// call on many threads at once.
class StreamEndpoint {
 public:
  // `token` is the stream token; when it is empty every request is refused.
  StreamEndpoint(MediaSources sources, std::string token);

  StreamAnswer answer(const StreamRequest& request) const;

 private:
  StreamAnswer stream_video(const StreamRequest& request) const;
  StreamAnswer send_waveform(const StreamRequest& request) const;
  StreamAnswer send_music(const StreamRequest& request) const;

  MediaSources sources_;
  std::string token_;
};
