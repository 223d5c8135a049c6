#pragma once

#include <expected>

// A TCP socket bound to 127.0.0.1 and listening, owned: closed when the
// object goes, unless released to whoever serves it.
class ListeningSocket {
 public:
  ListeningSocket() = default;
  ListeningSocket(int descriptor, int port) : descriptor_(descriptor), port_(port) {}
  ~ListeningSocket();
  ListeningSocket(ListeningSocket&& other) noexcept;
  ListeningSocket& operator=(ListeningSocket&& other) noexcept;
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  int descriptor() const { return descriptor_; }
  int port() const { return port_; }

  // Gives up ownership: the caller closes the descriptor from now on.
  int release();

 private:
  int descriptor_ = -1;
  int port_ = -1;
};

// Binds 127.0.0.1:`port` (0: a port the system picks) and listens, with
// SO_REUSEADDR so that connections of an earlier run still in TIME_WAIT do
// not keep the port. Fails with the errno of the step that failed (bind or
// listen: EADDRINUSE when another socket holds the port).
std::expected<ListeningSocket, int> listen_on_loopback(int port);
