/*
 * Runs the stream's HTTP server on a thread of its own for as long as the object lives, on a
 * loopback port the system picks.
 */
#include "stream/loopback_server.h"

#include <chrono>
#include <stdexcept>

LoopbackStreamServer::LoopbackStreamServer(CurrentVideoSource current_video, std::string token,
                                           BodyDelivery delivery) {
  register_stream_routes(server_, std::move(current_video), std::move(token), delivery);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  // The constructor returns only once the server runs, so stop() cannot come before listening.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackStreamServer::~LoopbackStreamServer() {
  server_.stop();
  thread_.join();
}
