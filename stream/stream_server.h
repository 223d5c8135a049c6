#pragma once

#include <httplib.h>
#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

// The HTTP server of the stream route. cpp-httplib reads the requests,
// routes them and writes the answers; this class owns the sockets.
//
// The thread that accepts a connection serves it, request after request,
// itself. The library's own listen loop accepts on one thread and hands every
// connection to a pool, which costs each new connection an extra thread
// wake-up, and its sockets cost several polls and address look-ups per
// request; a seeking player opens a new connection for nearly every request,
// and waits for each of these. One thread at a time (the leader) waits for
// connections; the one that gets a connection hands the leading to the idle
// thread that ran last and serves. A thread that has finished a connection
// first takes one that is already waiting, without sleeping.
// The per-connection settings (TCP_NODELAY and the read and write timeouts)
// are set once, on the listening socket, from which accepted sockets inherit
// them.
//
// While a request is being handled, serving_connection_socket() gives the
// handler its connection's socket, so that it can send a body itself.
//
// Set the library's read and write timeouts before listen_on() (they go on
// the listening socket), and the routes and keep-alive count before serve();
// do not use the library's own listen functions alongside.
class StreamServer : public httplib::Server {
 public:
  StreamServer() = default;
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  // Binds an IPv4 address and port (0: one the system picks) and listens.
  // False when it cannot, with errno telling why.
  bool listen_on(const std::string& address, int port);

  // The bound port, or -1.
  int port() const { return port_; }

  // Serves on `threads` threads (each serving one connection at a time)
  // until stop_serving(); returns once they have all ended. False when
  // nothing is bound.
  bool serve(int threads = 32);

  // Ends serve(): no new connections, and open ones are shut down. Safe from
  // any thread, also before serve() has started.
  void stop_serving();

  bool is_serving() const { return serving_; }

 private:
  struct Follower;
  void thread_loop();
  int take_connection(sockaddr_in& peer);
  int accept_waiting(sockaddr_in& peer);
  void serve_connection(int socket, const sockaddr_in& peer);
  bool track(int socket);
  void untrack(int socket);

  int listener_ = -1;
  int port_ = -1;
  std::string address_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> serving_ = false;
  int wake_leader_ = -1;  // eventfd: ends the leader's wait when stopping
  std::mutex connections_mutex_;
  std::unordered_set<int> connections_;
  std::mutex leading_mutex_;
  bool has_leader_ = false;
  std::vector<Follower*> followers_;  // the last one parked is the next leader
};

// The socket of the connection whose request this thread is handling for a
// StreamServer, or -1 (no request, or another kind of server).
int serving_connection_socket();

// Closes that connection once the current request is done, without waiting
// for another (its answer broke off). No effect outside a StreamServer.
void end_serving_connection();
