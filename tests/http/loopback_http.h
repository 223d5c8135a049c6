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

class LoopbackConnection {
 public:
  explicit LoopbackConnection(int port);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool connected() const { return socket_ >= 0; }

  // Sends the request (start line and headers, CRLF line ends added;
  // "Host" is added) and reads the answer to it: a body of Content-Length
  // bytes, none for HEAD, or up to the close. Fails with a description when
  // the connection breaks or the answer is malformed.
  std::expected<HttpAnswer, std::string> exchange(const std::string& method, const std::string& target,
                                                  const std::vector<std::string>& header_lines = {});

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
  bool read_more();
  void close_socket();

  int socket_ = -1;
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
