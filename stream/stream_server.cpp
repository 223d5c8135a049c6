#include "stream/stream_server.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

namespace {

thread_local int current_connection_socket = -1;
thread_local bool current_connection_ends = false;

// Sets the socket of the request being handled on this thread for as long as
// it is alive.
class ServingConnection {
 public:
  explicit ServingConnection(int socket) {
    current_connection_socket = socket;
    current_connection_ends = false;
  }
  ~ServingConnection() { current_connection_socket = -1; }
  ServingConnection(const ServingConnection&) = delete;
  ServingConnection& operator=(const ServingConnection&) = delete;
};

// One accepted connection as the library's Stream: a blocking socket whose
// read and write timeouts it inherited from the listening socket. Reads go
// through a small buffer, since the library reads the request head a byte at
// a time.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int socket, std::string remote_address, int remote_port, std::string local_address,
                   int local_port, int read_timeout_ms)
      : socket_(socket),
        remote_address_(std::move(remote_address)),
        remote_port_(remote_port),
        local_address_(std::move(local_address)),
        local_port_(local_port),
        read_timeout_ms_(read_timeout_ms) {}

  bool is_readable() const override { return wait_readable(read_timeout_ms_); }

  // True when a byte is buffered or arrives within the time.
  bool wait_readable(int timeout_ms) const {
    if (begin_ < end_) return true;
    pollfd descriptor{.fd = socket_, .events = POLLIN, .revents = 0};
    int ready;
    do {
      ready = ::poll(&descriptor, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  }

  // A write blocks until the peer takes the bytes or the send timeout ends
  // it; a peer that went away makes it fail.
  bool is_writable() const override { return true; }

  ssize_t read(char* destination, size_t size) override {
    if (begin_ == end_) {
      ssize_t got;
      do {
        got = ::recv(socket_, buffer_, sizeof buffer_, 0);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    const std::size_t count = std::min(size, end_ - begin_);
    std::memcpy(destination, buffer_ + begin_, count);
    begin_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* source, size_t size) override {
    ssize_t sent;
    do {
      sent = ::send(socket_, source, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& address, int& port) const override {
    address = remote_address_;
    port = remote_port_;
  }
  void get_local_ip_and_port(std::string& address, int& port) const override {
    address = local_address_;
    port = local_port_;
  }
  int socket() const override { return socket_; }

 private:
  int socket_;
  std::string remote_address_;
  int remote_port_;
  std::string local_address_;
  int local_port_;
  int read_timeout_ms_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

timeval to_timeval(time_t seconds, time_t microseconds) {
  return {.tv_sec = seconds, .tv_usec = static_cast<suseconds_t>(microseconds)};
}

}  // namespace

int serving_connection_socket() { return current_connection_socket; }

void end_serving_connection() {
  if (current_connection_socket >= 0) current_connection_ends = true;
}

struct StreamServer::Follower {
  std::condition_variable promoted_or_stopping;
  bool promoted = false;
};

StreamServer::~StreamServer() {
  stop_serving();
  if (listener_ >= 0) ::close(listener_);
  if (wake_leader_ >= 0) ::close(wake_leader_);
}

bool StreamServer::listen_on(const std::string& address, int port) {
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1) {
    errno = EINVAL;
    return false;
  }
  // Non-blocking: a thread asks for a waiting connection without waiting.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return false;
  const int wake_leader = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_leader < 0) {
    const int error = errno;
    ::close(listener);
    errno = error;
    return false;
  }
  const int on = 1;
  const timeval read_timeout = to_timeval(read_timeout_sec_, read_timeout_usec_);
  const timeval write_timeout = to_timeval(write_timeout_sec_, write_timeout_usec_);
  socklen_t length = sizeof bound;
  if (::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
      ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout) != 0 ||
      ::setsockopt(listener, SOL_SOCKET, SO_SNDTIMEO, &write_timeout, sizeof write_timeout) != 0 ||
      ::bind(listener, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    const int error = errno;
    ::close(listener);
    ::close(wake_leader);
    errno = error;
    return false;
  }
  listener_ = listener;
  wake_leader_ = wake_leader;
  port_ = ntohs(bound.sin_port);
  address_ = address;
  // The library stops writing bodies when it sees this as invalid.
  svr_sock_ = listener;
  return true;
}

bool StreamServer::serve(int threads) {
  if (listener_ < 0 || stopping_) return false;
  serving_ = true;
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(std::max(threads, 1)));
  for (int i = 0; i < std::max(threads, 1); ++i) workers.emplace_back([this] { thread_loop(); });
  for (auto& worker : workers) worker.join();
  serving_ = false;
  return true;
}

void StreamServer::stop_serving() {
  if (stopping_.exchange(true)) return;
  svr_sock_ = INVALID_SOCKET;
  // Refuses waiting and new connections from now on.
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (wake_leader_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_leader_, &one, sizeof one);
  }
  {
    std::lock_guard lock(leading_mutex_);
    for (Follower* follower : followers_) follower->promoted_or_stopping.notify_one();
  }
  std::lock_guard lock(connections_mutex_);
  for (const int socket : connections_) ::shutdown(socket, SHUT_RDWR);
}

void StreamServer::thread_loop() {
  sockaddr_in peer{};
  int socket = -1;
  while (!stopping_) {
    if (socket < 0) socket = take_connection(peer);
    if (socket < 0) break;
    if (track(socket)) {
      serve_connection(socket, peer);
      untrack(socket);
    }
    ::close(socket);
    socket = accept_waiting(peer);
  }
  if (socket >= 0) ::close(socket);
}

// A connection that is already waiting, or -1.
int StreamServer::accept_waiting(sockaddr_in& peer) {
  socklen_t length = sizeof peer;
  const int socket = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (socket < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
    // Out of descriptors or memory: give connections time to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return socket;
}

// Waits, as a follower until made the leader and then as the leader, for
// the next connection; -1 when stopping.
int StreamServer::take_connection(sockaddr_in& peer) {
  {
    std::unique_lock lock(leading_mutex_);
    if (has_leader_) {
      Follower self;
      followers_.push_back(&self);
      self.promoted_or_stopping.wait(lock, [&] { return self.promoted || stopping_; });
      if (!self.promoted) {
        std::erase(followers_, &self);
        return -1;
      }
    }
    has_leader_ = true;
  }
  int socket = -1;
  while (socket < 0 && !stopping_) {
    pollfd waits[2] = {{.fd = listener_, .events = POLLIN, .revents = 0},
                       {.fd = wake_leader_, .events = POLLIN, .revents = 0}};
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (waits[0].revents != 0) socket = accept_waiting(peer);  // -1 when another took it
  }
  std::lock_guard lock(leading_mutex_);
  if (!followers_.empty() && !stopping_) {
    // The leading stays taken: it passes to the follower that ran last.
    Follower* next = followers_.back();
    followers_.pop_back();
    next->promoted = true;
    next->promoted_or_stopping.notify_one();
  } else {
    has_leader_ = false;
  }
  if (stopping_ && socket >= 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

// Keeps the socket where stop_serving() can shut it down. False when
// stopping already.
bool StreamServer::track(int socket) {
  std::lock_guard lock(connections_mutex_);
  if (stopping_) return false;
  connections_.insert(socket);
  return true;
}

void StreamServer::untrack(int socket) {
  std::lock_guard lock(connections_mutex_);
  connections_.erase(socket);
}

void StreamServer::serve_connection(int socket, const sockaddr_in& peer) {
  char remote[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, remote, sizeof remote);
  const auto read_timeout_ms = static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
  ConnectionStream stream(socket, remote, ntohs(peer.sin_port), address_, port_, read_timeout_ms);
  const ServingConnection serving(socket);
  const int keep_alive_ms = static_cast<int>(keep_alive_timeout_sec_ * 1000);
  for (std::size_t left = std::max<std::size_t>(keep_alive_max_count_, 1); left > 0 && !stopping_; --left) {
    // The first request is normally there already; later ones may take up
    // to the keep-alive time to come.
    if (left != keep_alive_max_count_ && !stream.wait_readable(keep_alive_ms)) break;
    bool connection_closed = false;
    if (!process_request(stream, left == 1, connection_closed, nullptr) || connection_closed ||
        current_connection_ends) {
      break;
    }
  }
}
