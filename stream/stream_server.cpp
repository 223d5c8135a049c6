#include "stream/stream_server.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Each connection has a thread of its own, which sends a file body in
// sendfile(2) calls of up to 2 MiB. The library's event-loop modes send
// 128 KiB per call, which measured 1.2 to 2.2 times nginx's CPU per 1 MiB
// range (scripts/bench-stream). Connections beyond the limit wait to be
// accepted.
constexpr unsigned server_mode = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL |
                                 MHD_USE_TURBO;
constexpr unsigned max_connections = 64;
// A connection thread's stack; small enough that the C library keeps the
// stacks of ended threads for new ones.
constexpr std::size_t thread_stack_size = 256 * 1024;
// An idle kept-alive connection, or one whose client takes no bytes for
// this long, is closed.
constexpr unsigned connection_timeout_seconds = 5;
// The buffer a multipart body is read into, per answer.
constexpr std::size_t multipart_read_block = 64 * 1024;
// The send buffer of a "bytes=N-" answer. Left alone, the kernel lets it
// grow to megabytes, all pushed and then thrown away when the player seeks
// again; half a MiB (the kernel doubles what is asked) still carries the
// video many times faster than it plays.
constexpr int rest_of_file_send_buffer = 256 * 1024;

// --- Workaround for libmicrohttpd 0.9.75 (Debian 12): when sendfile(2)
// --- returns 0 because the file ended before the body did (it shrank while
// --- being sent), the library polls and calls sendfile again at once, for as
// --- long as the client waits: the answer never ends and its thread spins.
// --- So each body sent with sendfile is watched while it goes out, and once
// --- its file is shorter than the body's end, the connection is shut down;
// --- the library's next write fails and it closes the connection. Remove
// --- with a library version that ends the connection itself
// --- (StreamServerTest.AFileCutShortWhileSentEndsTheConnection tells).
class ShrinkWatch {
 public:
  struct Body {
    FileDescriptor file;    // our own descriptors of the file and of the socket,
    FileDescriptor socket;  // valid whatever the library closes meanwhile
    std::uint64_t end;  // the file offset after the body's last byte
    bool cut = false;
  };

  ShrinkWatch() : thread_([this] { run(); }) {}
  ~ShrinkWatch() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }
  ShrinkWatch(const ShrinkWatch&) = delete;
  ShrinkWatch& operator=(const ShrinkWatch&) = delete;

  // Watches a body from now until forget(); null when no descriptor is left.
  Body* watch(int socket, int file, std::uint64_t end) {
    auto body = std::make_unique<Body>(Body{.file = FileDescriptor(::fcntl(file, F_DUPFD_CLOEXEC, 0)),
                                            .socket = FileDescriptor(::fcntl(socket, F_DUPFD_CLOEXEC, 0)),
                                            .end = end});
    if (body->file.get() < 0 || body->socket.get() < 0) return nullptr;
    Body* watched = body.get();
    const std::lock_guard lock(mutex_);
    bodies_.push_back(std::move(body));
    // The thread sleeps without a time limit only after a while without
    // bodies, so that a player's stream of requests does not wake it for each.
    if (asleep_) changed_.notify_one();
    return watched;
  }

  void forget(Body* body) {
    std::unique_ptr<Body> gone;  // closed after the lock is released
    const std::lock_guard lock(mutex_);
    const auto found = std::ranges::find(bodies_, body, &std::unique_ptr<Body>::get);
    if (found == bodies_.end()) return;
    gone = std::move(*found);
    *found = std::move(bodies_.back());
    bodies_.pop_back();
  }

 private:
  void run() {
    constexpr auto tick = std::chrono::milliseconds(250);
    constexpr int idle_ticks_before_sleep = 20;
    int idle_ticks = 0;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (idle_ticks >= idle_ticks_before_sleep) {
        asleep_ = true;
        changed_.wait(lock, [this] { return stopping_ || !bodies_.empty(); });
        asleep_ = false;
        idle_ticks = 0;
      } else {
        changed_.wait_for(lock, tick);
      }
      idle_ticks = bodies_.empty() ? idle_ticks + 1 : 0;
      for (const auto& body : bodies_) {
        struct stat status {};
        if (body->cut || ::fstat(body->file.get(), &status) != 0 ||
            static_cast<std::uint64_t>(status.st_size) >= body->end) {
          continue;
        }
        ::shutdown(body->socket.get(), SHUT_RDWR);
        body->cut = true;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Body>> bodies_;
  bool asleep_ = false;  // waiting without a time limit
  bool stopping_ = false;
  std::thread thread_;
};

// --- End of workaround (see also answer_request and request_completed).

// A multipart/byteranges body being sent: its pieces and the file they come
// from, alive as long as the library's response is.
struct PieceReader {
  FileDescriptor file;
  ResponseBody body;
};

// Copies what of the body from `position` lies in one piece and fits the
// buffer. Ends the connection when the file ends early (it shrank) or cannot
// be read: the answer's Content-Length can no longer be met.
ssize_t read_pieces(void* reader_pointer, std::uint64_t position, char* buffer, std::size_t capacity) {
  const auto& reader = *static_cast<const PieceReader*>(reader_pointer);
  if (position >= reader.body.size()) return MHD_CONTENT_READER_END_WITH_ERROR;
  const auto [piece, offset_in_piece] = reader.body.locate(position);
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, piece->size() - offset_in_piece));
  if (piece->file_length == 0) {
    std::memcpy(buffer, piece->text.data() + offset_in_piece, wanted);
    return static_cast<ssize_t>(wanted);
  }
  ssize_t got;
  do {
    got = ::pread(reader.file.get(), buffer, wanted, static_cast<off_t>(piece->file_offset + offset_in_piece));
  } while (got < 0 && errno == EINTR);
  return got > 0 ? got : MHD_CONTENT_READER_END_WITH_ERROR;
}

void free_piece_reader(void* reader_pointer) { delete static_cast<PieceReader*>(reader_pointer); }

// The library's response for an answer's body, or null when it has no memory.
MHD_Response* body_response(StreamAnswer& answer) {
  const auto& pieces = answer.body.pieces();
  if (pieces.empty()) return MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  const BodyPiece& first = pieces.front();
  if (pieces.size() == 1 && first.file_length == 0) {
    return MHD_create_response_from_buffer(first.text.size(), const_cast<char*>(first.text.data()),
                                           MHD_RESPMEM_MUST_COPY);
  }
  if (pieces.size() == 1) {
    // Sent with sendfile(2); the library closes the file with the response.
    MHD_Response* response =
        MHD_create_response_from_fd_at_offset64(first.file_length, answer.file.get(), first.file_offset);
    if (response != nullptr) answer.file.release();
    return response;
  }
  const std::uint64_t size = answer.body.size();
  auto* reader = new PieceReader{.file = std::move(answer.file), .body = std::move(answer.body)};
  MHD_Response* response =
      MHD_create_response_from_callback(size, multipart_read_block, read_pieces, reader, free_piece_reader);
  if (response == nullptr) delete reader;
  return response;
}

MHD_Result collect_value(void* list, MHD_ValueKind, const char* key, std::size_t key_size, const char* value,
                         std::size_t value_size) {
  static_cast<HeaderList*>(list)->emplace_back(std::string(key, key_size),
                                               value != nullptr ? std::string(value, value_size) : std::string());
  return MHD_YES;
}

int connection_socket(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info != nullptr ? info->connect_fd : -1;
}

// Marks a request whose header block the library has handed over.
int headers_seen;

}  // namespace

struct StreamServer::State {
  explicit State(StreamEndpoint routes) : endpoint(std::move(routes)) {}
  StreamEndpoint endpoint;
  ShrinkWatch shrink_watch;
};

namespace {

MHD_Result answer_request(void* state_pointer, MHD_Connection* connection, const char* url, const char* method,
                          const char*, const char*, std::size_t* upload_size, void** request_state) {
  auto& state = *static_cast<StreamServer::State*>(state_pointer);
  // The library calls once when the header block is in, then with each
  // piece of a body (none of the routes reads one), then once more: an
  // answer queued before that last call would close the connection after it.
  if (*request_state == nullptr) {
    *request_state = &headers_seen;
    return MHD_YES;
  }
  if (*upload_size != 0) {
    *upload_size = 0;
    return MHD_YES;
  }
  StreamRequest request{.method = method, .path = url, .query = {}, .headers = {}};
  MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collect_value, &request.query);
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collect_value, &request.headers);
  StreamAnswer answer = state.endpoint.answer(request);
  const bool sends_file_body = request.method != "HEAD" && answer.body.pieces().size() == 1 &&
                               answer.body.pieces().front().file_length > 0;
  const int socket = connection_socket(connection);
  if (answer.rest_of_file && sends_file_body && socket >= 0) {
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &rest_of_file_send_buffer, sizeof rest_of_file_send_buffer);
  }
  if (sends_file_body && socket >= 0) {
    const BodyPiece& piece = answer.body.pieces().front();
    if (auto* watched = state.shrink_watch.watch(socket, answer.file.get(),
                                                 piece.file_offset + piece.file_length)) {
      *request_state = watched;
    }
  }
  MHD_Response* response = body_response(answer);
  if (response == nullptr) return MHD_NO;  // closes the connection
  for (const auto& [name, value] : answer.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued;
}

void request_completed(void* state_pointer, MHD_Connection*, void** request_state, MHD_RequestTerminationCode) {
  if (*request_state != nullptr && *request_state != &headers_seen) {
    static_cast<StreamServer::State*>(state_pointer)
        ->shrink_watch.forget(static_cast<ShrinkWatch::Body*>(*request_state));
  }
  *request_state = nullptr;
}

}  // namespace

StreamServer::StreamServer(std::unique_ptr<State> state, int port) : state_(std::move(state)), port_(port) {}

std::expected<std::unique_ptr<StreamServer>, std::string> StreamServer::start(ListeningSocket socket,
                                                                              StreamEndpoint endpoint) {
  std::unique_ptr<StreamServer> server(new StreamServer(std::make_unique<State>(std::move(endpoint)), socket.port()));
  State* state = server->state_.get();
  // The library closes the socket it is given when it stops, and when some
  // starts fail but not others: it gets a duplicate, and `socket` is closed
  // here either way.
  const int listener = ::fcntl(socket.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (listener < 0) return std::unexpected(std::string("cannot serve the listening socket: ") + std::strerror(errno));
  server->daemon_ = MHD_start_daemon(server_mode, 0, nullptr, nullptr, answer_request, state,
                                     MHD_OPTION_LISTEN_SOCKET, listener,
                                     MHD_OPTION_CONNECTION_LIMIT, max_connections,
                                     MHD_OPTION_CONNECTION_TIMEOUT, connection_timeout_seconds,
                                     MHD_OPTION_THREAD_STACK_SIZE, thread_stack_size,
                                     MHD_OPTION_NOTIFY_COMPLETED, request_completed, state,
                                     MHD_OPTION_END);
  if (server->daemon_ == nullptr) {
    return std::unexpected("libmicrohttpd could not start on 127.0.0.1:" + std::to_string(server->port_));
  }
  return server;
}

StreamServer::~StreamServer() {
  // Before the state, which the library's threads use until they end.
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}
