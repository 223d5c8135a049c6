#pragma once

#include <httplib.h>

#include <string>
#include <thread>

#include "stream/stream_endpoint.h"
#include "stream/stream_server.h"

// An HTTP server with the stream routes on 127.0.0.1, at a port the system
// picks, running on its own thread from construction to destruction. For the
// tests, the load test and the benchmark server.
class LoopbackStreamServer {
 public:
  LoopbackStreamServer(MediaSources sources, std::string token, BodyDelivery delivery = BodyDelivery::direct);
  // Only "/stream" has a source.
  LoopbackStreamServer(CurrentVideoSource current_video, std::string token,
                       BodyDelivery delivery = BodyDelivery::direct);
  ~LoopbackStreamServer();
  LoopbackStreamServer(const LoopbackStreamServer&) = delete;
  LoopbackStreamServer& operator=(const LoopbackStreamServer&) = delete;

  int port() const { return port_; }

 private:
  StreamServer server_;
  int port_ = -1;
  std::thread thread_;
};
