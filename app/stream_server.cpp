#include "app/stream_server.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/log.h"

void start_stream_server(StreamServer& server, int port) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  errno = 0;
  if (!server.listen_on("127.0.0.1", port)) {
    const int error = errno;
    log_line("[HTTP Server Error] cannot listen on " + address + ": " +
             (error != 0 ? std::strerror(error) : "the address could not be bound"));
    return;
  }
  if (!server.serve()) {
    log_line("[HTTP Server Error] the server on " + address + " stopped");
  }
}
