#pragma once

#include <expected>
#include <memory>
#include <string>

#include "stream/loopback_listener.h"
#include "stream/stream_endpoint.h"

struct MHD_Daemon;

// The HTTP server of the stream routes: GNU libmicrohttpd reads the requests
// and sends the answers that a StreamEndpoint gives, each connection on a
// thread of its own. A body that is one piece of a file goes from the page
// cache to the socket with sendfile(2); a multipart/byteranges body is read
// piece by piece into the library's buffer. A body that cannot be sent whole
// (the file shrank, the client went away) ends its connection.
class StreamServer {
 public:
  // Serves `endpoint` on `socket`, which it takes over, until the object
  // goes. Fails with a description when the library cannot start.
  static std::expected<std::unique_ptr<StreamServer>, std::string> start(ListeningSocket socket,
                                                                        StreamEndpoint endpoint);
  // Stops serving: closes the listening socket and the open connections and
  // waits for the library's threads.
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  int port() const { return port_; }

  // What the library's callbacks reach (defined with them).
  struct State;

 private:
  StreamServer(std::unique_ptr<State> state, int port);

  std::unique_ptr<State> state_;
  int port_;
  MHD_Daemon* daemon_ = nullptr;
};
