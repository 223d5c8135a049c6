#pragma once

#include <memory>
#include <string>

#include "stream/stream_endpoint.h"
#include "stream/stream_server.h"

// A StreamServer with the stream routes on 127.0.0.1, at a port the system
// picks, serving from construction to destruction. For the tests, the load
// test and the benchmark server.
class LoopbackStreamServer {
 public:
  LoopbackStreamServer(MediaSources sources, std::string token);
  // Only "/stream" has a source.
  LoopbackStreamServer(CurrentVideoSource current_video, std::string token);

  int port() const { return server_->port(); }

 private:
  std::unique_ptr<StreamServer> server_;
};
