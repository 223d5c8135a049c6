#include "app/stream_server.h"

#include <cstring>

#include "common/log.h"
#include "stream/stream_access.h"

std::expected<ListeningSocket, std::string> claim_loopback_port(int first_port, int port_count,
                                                                const PortProbe& probe) {
  const int end = first_port + port_count;
  int error = 0;
  for (int start = first_port; start < end;) {
    const int port = probe(start, end - start);
    auto socket = listen_on_loopback(port);
    if (socket) return std::move(*socket);
    error = socket.error();
    // The probe gives its start port when it finds nothing free, and no
    // port before the one it gave was free a moment ago.
    start = std::max(port, start) + 1;
  }
  return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(first_port) + "-" +
                         std::to_string(end - 1) + ": " + (error != 0 ? std::strerror(error) : "no port to try"));
}

std::optional<ListeningSocket> claim_stream_port(const PortProbe& probe, int first_port, int port_count) {
  auto socket = claim_loopback_port(first_port, port_count, probe);
  if (!socket) {
    SERVER_PORT = 0;
    log_line("[HTTP Server Error] " + socket.error());
    return std::nullopt;
  }
  SERVER_PORT = socket->port();
  return std::move(*socket);
}

std::unique_ptr<StreamServer> start_stream_server(ListeningSocket socket, MediaSources sources, std::string token) {
  auto server = StreamServer::start(std::move(socket), StreamEndpoint(std::move(sources), std::move(token)));
  if (!server) {
    SERVER_PORT = 0;  // the socket went with the failed start
    log_line("[HTTP Server Error] " + server.error());
    return nullptr;
  }
  return std::move(*server);
}
