#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A minimal HTTP/1.1 client over one loopback TCP connection, reading answers
// exactly as they come off the wire (header order, Content-Length against the
// bytes that follow). For the tests, the load test and the benchmark client.

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;
  bool closed = false;  // the server closed the connection after this answer

  // The first value of the header `name` (compared without case).
  std::optional<std::string> header(std::string_view name) const;
  // How many times the header `name` occurs.
  std::size_t header_count(std::string_view name) const;
};

// The failure of an exchange whose connection the server closed before a
// byte of the answer came: on a kept-alive connection, the server may have
// closed it as idle before the request arrived.
inline constexpr char closed_before_answer[] = "the server closed the connection before answering";

class LoopbackConnection {
 public:
  // `receive_buffer`: SO_RCVBUF in bytes before connecting (0: the system's),
  // to keep the server from sending far ahead of what the test has read.
  explicit LoopbackConnection(int port, int receive_buffer = 0);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool connected() const { return socket_ >= 0; }
  // How many exchanges this connection has had.
  int exchanges() const { return exchanges_; }

  // Sends the request (start line and headers, CRLF line ends added;
  // "Host" is added) and reads the answer to it: a body of Content-Length
  // bytes, none for HEAD, or up to the close. Fails with a description when
  // the connection breaks or the answer is malformed.
  std::expected<HttpAnswer, std::string> exchange(const std::string& method, const std::string& target,
                                                  const std::vector<std::string>& header_lines = {});

  // Sends the request and reads its header block; the answer comes without
  // its body, which read_body then gives as it arrives.
  std::expected<HttpAnswer, std::string> request_head(const std::string& method, const std::string& target,
                                                      const std::vector<std::string>& header_lines = {});

  // How a read of body bytes ended.
  enum class ReadEnd {
    enough,  // `body` holds `size` bytes
    closed,  // the server closed the connection (or reset it) first
    failed,  // no byte came for 10 s, or another error
  };
  // Appends bytes that follow the header block to `body` until it holds
  // `size` bytes or the connection ends (nothing past `size` is consumed).
  ReadEnd read_body(std::string& body, std::size_t size);

  // Sends the request and reads at most `limit` bytes of the body, then
  // closes the connection (a player that seeks away). Gives the status and
  // the number of body bytes read.
  std::expected<std::pair<int, std::size_t>, std::string> fetch_and_abort(
      const std::string& target, const std::vector<std::string>& header_lines, std::size_t limit);

 private:
  bool send_request(const std::string& method, const std::string& target,
                    const std::vector<std::string>& header_lines);
  // Reads until `buffer_` holds the header block; the block without its
  // final blank line, removed from the buffer.
  std::expected<std::string, std::string> read_head();
  // False when the connection ended; `closed` tells whether the server
  // closed it (rather than a timeout or another error).
  bool read_more(bool* closed = nullptr);
  void close_socket();

  int socket_ = -1;
  int exchanges_ = 0;
  std::string buffer_;  // bytes read but not yet consumed
};

// One part of a multipart/byteranges body.
struct ByteRangesPart {
  std::string content_type;
  std::string content_range;
  std::string bytes;
};

// The parts of a multipart/byteranges body with the given boundary; nothing
// when the body is not framed as such a body must be.
std::optional<std::vector<ByteRangesPart>> parse_byteranges_body(const std::string& body,
                                                                 const std::string& boundary);

// One request on a fresh connection ("Connection: close").
std::expected<HttpAnswer, std::string> http_exchange(int port, const std::string& method, const std::string& target,
                                                     std::vector<std::string> header_lines = {});
