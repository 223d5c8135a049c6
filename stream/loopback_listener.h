#pragma once

#include <expected>
#include <utility>

#include "common/file_descriptor.h"

// A TCP socket bound to 127.0.0.1 and listening, owned: closed when the
// object goes, unless released to whoever serves it.
class ListeningSocket {
 public:
  ListeningSocket() = default;
  ListeningSocket(FileDescriptor socket, int port) : socket_(std::move(socket)), port_(port) {}

  int descriptor() const { return socket_.get(); }
  int port() const { return port_; }

  // Gives up ownership: the caller closes the descriptor from now on.
  int release() {
    port_ = -1;
    return socket_.release();
  }

 private:
  FileDescriptor socket_;
  int port_ = -1;
};

// Binds 127.0.0.1:`port` (0: a port the system picks) and listens, with
// SO_REUSEADDR so that connections of an earlier run still in TIME_WAIT do
// not keep the port. Fails with the errno of the step that failed (bind or
// listen: EADDRINUSE when another socket holds the port).
std::expected<ListeningSocket, int> listen_on_loopback(int port);
