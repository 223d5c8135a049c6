#include "tests/http/loopback_server.h"

#include <stdexcept>

LoopbackStreamServer::LoopbackStreamServer(CurrentVideoSource current_video, std::string token,
                                           BodyDelivery delivery)
    : LoopbackStreamServer(MediaSources{.current_video = std::move(current_video)}, std::move(token), delivery) {}

LoopbackStreamServer::LoopbackStreamServer(MediaSources sources, std::string token, BodyDelivery delivery) {
  register_stream_routes(server_, std::move(sources), std::move(token), delivery);
  if (!server_.listen_on("127.0.0.1", 0)) throw std::runtime_error("cannot bind a loopback port");
  port_ = server_.port();
  // Connections wait in the listening queue until the threads run.
  thread_ = std::thread([this] { server_.serve(); });
}

LoopbackStreamServer::~LoopbackStreamServer() {
  server_.stop_serving();
  thread_.join();
}
