/*
 * Opens a listening socket first and then hands it to a StreamServer, turning a failure of either
 * step into std::runtime_error, so a constructed object holds a server.
 */
#include "tests/http/loopback_server.h"

#include <cstring>
#include <stdexcept>

#include "stream/loopback_listener.h"

// The other members of MediaSources keep their defaults.
LoopbackStreamServer::LoopbackStreamServer(CurrentVideoSource current_video, std::string token)
    : LoopbackStreamServer(MediaSources{.current_video = std::move(current_video)}, std::move(token)) {}

LoopbackStreamServer::LoopbackStreamServer(MediaSources sources, std::string token) {
  auto socket = listen_on_loopback(0);
  if (!socket) throw std::runtime_error(std::string("cannot listen on a loopback port: ") + std::strerror(socket.error()));
  auto server = StreamServer::start(std::move(*socket), StreamEndpoint(std::move(sources), std::move(token)));
  if (!server) throw std::runtime_error(server.error());
  server_ = std::move(*server);
}
