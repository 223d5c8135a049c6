#include "stream/body_sender.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {

// sendfile(2) has no MSG_NOSIGNAL: writing to a peer that went away raises
// SIGPIPE, which ends the process unless it is ignored. When it is not (the
// HTTP server ignores it, so this costs one system call there), the signal is
// blocked for this thread while the body goes out, and one raised meanwhile is
// taken off again (unless one was pending before), so it is never delivered.
class NoSigpipe {
 public:
  NoSigpipe() {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    blocking_ = true;
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~NoSigpipe() {
    if (!blocking_) return;
    if (!was_pending_) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  bool blocking_ = false;
  bool was_pending_ = false;
  sigset_t pipe_{};
  sigset_t previous_{};
};

// Calls `send_some` (which returns what one blocking system call returns)
// until `length` bytes are out.
template <typename SendSome>
bool send_all(std::uint64_t length, SendSome send_some) {
  while (length > 0) {
    const ssize_t sent = send_some(length);
    if (sent > 0) {
      length -= static_cast<std::uint64_t>(sent);
    } else if (sent == 0) {
      return false;  // for sendfile: the file ended before the piece did
    } else if (errno != EINTR) {
      return false;  // EAGAIN: nothing went out within the send timeout
    }
  }
  return true;
}

}  // namespace

bool send_body_to_socket(int socket, int file, const ResponseBody& body,
                         std::optional<std::chrono::milliseconds> stall_timeout) {
  if (stall_timeout) {
    const timeval timeout{.tv_sec = static_cast<time_t>(stall_timeout->count() / 1000),
                          .tv_usec = static_cast<suseconds_t>(stall_timeout->count() % 1000 * 1000)};
    if (::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return false;
  }
  const NoSigpipe no_sigpipe;
  // sendfile moves at most about 2 GiB per call.
  constexpr std::uint64_t max_per_call = 1u << 30;
  for (const BodyPiece& piece : body.pieces()) {
    bool sent;
    if (piece.file_length == 0) {
      std::size_t done = 0;
      sent = send_all(piece.text.size(), [&](std::uint64_t left) {
        const ssize_t n = ::send(socket, piece.text.data() + done, static_cast<std::size_t>(left), MSG_NOSIGNAL);
        if (n > 0) done += static_cast<std::size_t>(n);
        return n;
      });
    } else {
      auto offset = static_cast<off_t>(piece.file_offset);
      sent = send_all(piece.file_length, [&](std::uint64_t left) {
        return ::sendfile(socket, file, &offset, static_cast<std::size_t>(std::min(left, max_per_call)));
      });
    }
    if (!sent) return false;
  }
  return true;
}
