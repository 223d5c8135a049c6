/*
 * Sends HTTP/1.1 requests over a loopback TCP socket and parses the answers by hand, along with
 * multipart/byteranges bodies. A request goes out through send_request, read_head cuts the header
 * block off the front of buffer_, and request_head turns that block into an HttpAnswer. Bytes that
 * arrived behind the header block stay in buffer_, where exchange, read_body and fetch_and_abort
 * pick up the body. A caller of request_head has to consume the whole body with read_body before
 * the next request on the same connection, or the leftover bytes would be parsed as the next
 * header block.
 */
#include "tests/http/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace {

// Bounds how far read_head lets buffer_ grow while the blank line that ends the header block has
// not come.
constexpr std::size_t max_head_size = 64 * 1024;

// Folds ASCII letters by hand, so the result does not depend on the locale. Texts of different
// lengths are unequal.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Accepts a text that is decimal digits from end to end: from_chars takes no sign or leading space
// for an unsigned type, the end check rejects "12x", and a value beyond 64 bits gives an error
// instead of wrapping.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The number of bytes that "bytes <first>-<last>/<size>" covers.
std::optional<std::uint64_t> content_range_length(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = parse_unsigned(value.substr(0, dash));
  const auto last = parse_unsigned(value.substr(dash + 1, slash - dash - 1));
  // Both ends are inclusive, so last may equal first (one byte), but a smaller last would make the
  // unsigned subtraction below wrap.
  if (!first || !last || *last < *first) return std::nullopt;
  return *last - *first + 1;
}

}  // namespace

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t HttpAnswer::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(headers, [&](const auto& entry) { return equals_ignoring_case(entry.first, name); }));
}

LoopbackConnection::LoopbackConnection(int port, int receive_buffer) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return;
  // This has to come before connect, because TCP settles the window scale during the handshake.
  if (receive_buffer > 0) ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  // A broken server fails a test instead of hanging it.
  const timeval timeout{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // Without Nagle's algorithm a small request leaves at once instead of waiting for earlier data
  // to be acknowledged.
  const int one = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect leaves socket_ at -1, which connected() reports and the request methods check
  // before sending.
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) close_socket();
}

LoopbackConnection::~LoopbackConnection() { close_socket(); }

void LoopbackConnection::close_socket() {
  if (socket_ >= 0) ::close(socket_);
  // The reset makes a second call harmless: exchange and fetch_and_abort may close the socket
  // before the destructor does.
  socket_ = -1;
}

bool LoopbackConnection::send_request(const std::string& method, const std::string& target,
                                      const std::vector<std::string>& header_lines) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const std::string& line : header_lines) request += line + "\r\n";
  request += "\r\n";
  std::size_t sent = 0;
  // send may take just part of the request, so the loop continues from the first unsent byte.
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a write to a connection closed by the peer into an error return;
    // otherwise SIGPIPE would end the test process.
    const ssize_t n = ::send(socket_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool LoopbackConnection::read_more(bool* closed) {
  char chunk[64 * 1024];
  while (true) {
    const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is meaningful after a negative result, so the test for 0 comes first. A receive
      // timeout sets EAGAIN and therefore counts as not closed.
      if (closed != nullptr) *closed = n == 0 || errno == ECONNRESET;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::expected<std::string, std::string> LoopbackConnection::read_head() {
  while (true) {
    const auto end = buffer_.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The block keeps the CRLF of its last line, so the parser finds a line end after every
      // line. From "HTTP/1.1 200 OK\r\nA: b\r\n\r\nxyz" the head ends with "A: b\r\n", the blank
      // line is dropped and "xyz" stays in buffer_ as the start of the body.
      std::string head = buffer_.substr(0, end + 2);
      buffer_.erase(0, end + 4);
      return head;
    }
    if (buffer_.size() > max_head_size) return std::unexpected("header block too long");
    bool closed = false;
    if (!read_more(&closed)) {
      // An empty buffer means that not one byte of an answer came, which callers can tell by this
      // text from an answer that broke off halfway.
      if (closed && buffer_.empty()) return std::unexpected(closed_before_answer);
      return std::unexpected("connection ended before the header block did");
    }
  }
}

std::expected<HttpAnswer, std::string> LoopbackConnection::request_head(const std::string& method,
                                                                        const std::string& target,
                                                                        const std::vector<std::string>& header_lines) {
  if (socket_ < 0) return std::unexpected("not connected");
  // Counted before sending, so an exchange that fails from here on is included.
  ++exchanges_;
  if (!send_request(method, target, header_lines)) return std::unexpected("cannot send the request");
  const auto head = read_head();
  if (!head) return std::unexpected(head.error());

  HttpAnswer answer;
  std::string_view rest = *head;
  const auto line_end = rest.find("\r\n");
  const std::string_view status_line = rest.substr(0, line_end);
  rest.remove_prefix(line_end + 2);
  // "HTTP/1.1 " takes 9 characters and the status code 3, so 12 is the shortest line for which
  // substr(9, 3) below gives a whole code.
  if (!status_line.starts_with("HTTP/1.1 ") || status_line.size() < 12) {
    return std::unexpected("bad status line: " + std::string(status_line));
  }
  const auto status = parse_unsigned(status_line.substr(9, 3));
  if (!status) return std::unexpected("bad status line: " + std::string(status_line));
  answer.status = static_cast<int>(*status);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::unexpected("bad header line: " + std::string(line));
    // Leading spaces are dropped, while trailing ones remain in the value as received.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return answer;
}

// `size` is the total length wanted, not an increment. With 100 bytes in `body`, a size of 300 and
// 500 bytes buffered, 200 are moved and 300 stay in buffer_. When the connection ends early,
// `body` keeps what had arrived.
LoopbackConnection::ReadEnd LoopbackConnection::read_body(std::string& body, std::size_t size) {
  while (body.size() < size) {
    if (buffer_.empty()) {
      bool closed = false;
      if (!read_more(&closed)) return closed ? ReadEnd::closed : ReadEnd::failed;
    }
    const std::size_t taken = std::min(buffer_.size(), size - body.size());
    body.append(buffer_, 0, taken);
    buffer_.erase(0, taken);
  }
  return ReadEnd::enough;
}

std::expected<HttpAnswer, std::string> LoopbackConnection::exchange(const std::string& method,
                                                                    const std::string& target,
                                                                    const std::vector<std::string>& header_lines) {
  auto head = request_head(method, target, header_lines);
  if (!head) return head;
  HttpAnswer answer = std::move(*head);

  const auto connection = answer.header("Connection");
  const bool closes = connection && equals_ignoring_case(*connection, "close");
  // A HEAD answer may state a Content-Length without sending those bytes, and 1xx, 204 and 304
  // answers have no body, so waiting for one would block until the timeout.
  const bool has_body = method != "HEAD" && answer.status >= 200 && answer.status != 204 && answer.status != 304;
  const auto length_text = answer.header("Content-Length");
  if (!has_body) {
    // nothing follows the header block
  } else if (length_text) {
    const auto length = parse_unsigned(*length_text);
    if (!length) return std::unexpected("bad Content-Length: " + *length_text);
    while (buffer_.size() < *length) {
      if (!read_more()) {
        return std::unexpected("connection closed after " + std::to_string(buffer_.size()) + " of " +
                               std::to_string(*length) + " body bytes");
      }
    }
    // Bytes past the stated length stay in buffer_: they belong to the next answer, or are
    // reported below if this one closes the connection.
    answer.body = buffer_.substr(0, *length);
    buffer_.erase(0, *length);
  } else if (answer.header("Transfer-Encoding")) {
    return std::unexpected("chunked answers are not read");
  } else {
    // With neither a length nor a transfer coding, the end of the connection marks the end of the
    // body.
    while (read_more()) {
    }
    answer.body = std::move(buffer_);
    // A moved-from string has an unspecified value, and the check below needs an empty buffer.
    buffer_.clear();
    answer.closed = true;
  }
  if (closes) {
    // Anything after an answer that closes the connection is a fault.
    if (!buffer_.empty() || read_more()) return std::unexpected("bytes after the answer's end");
    answer.closed = true;
  }
  // Once the socket is closed, a further request on this object gives "not connected".
  if (answer.closed) close_socket();
  return answer;
}

std::expected<std::pair<int, std::size_t>, std::string> LoopbackConnection::fetch_and_abort(
    const std::string& target, const std::vector<std::string>& header_lines, std::size_t limit) {
  if (socket_ < 0) return std::unexpected("not connected");
  if (!send_request("GET", target, header_lines)) return std::unexpected("cannot send the request");
  const auto head = read_head();
  if (!head) return std::unexpected(head.error());
  const auto status = parse_unsigned(std::string_view(*head).substr(9, 3));
  if (!head->starts_with("HTTP/1.1 ") || !status) return std::unexpected("bad status line");
  // The first body bytes may have come in the same read as the header block, so they count as
  // received.
  std::size_t received = buffer_.size();
  while (received < limit) {
    const std::size_t before = buffer_.size();
    if (!read_more()) break;
    received += buffer_.size() - before;
    // The body is counted, not kept, so memory stays bounded by the read size however large
    // `limit` is.
    buffer_.clear();
  }
  close_socket();
  // The last read can pass the limit. With 300 bytes buffered, a limit of 1000 and reads of 600
  // and 700 bytes, received goes 300, 900, 1600 and the result is 1000.
  return std::pair(static_cast<int>(*status), std::min(received, limit));
}

std::expected<HttpAnswer, std::string> http_exchange(int port, const std::string& method, const std::string& target,
                                                     std::vector<std::string> header_lines) {
  LoopbackConnection connection(port);
  if (!connection.connected()) return std::unexpected("cannot connect to port " + std::to_string(port));
  header_lines.push_back("Connection: close");
  return connection.exchange(method, target, header_lines);
}

std::optional<std::vector<ByteRangesPart>> parse_byteranges_body(const std::string& body,
                                                                 const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  std::vector<ByteRangesPart> parts;
  std::size_t at = 0;
  // `at` stands on a delimiter at the top of the loop. A CRLF after it opens a part; anything else
  // leaves the loop for the check of the closing delimiter. Text before the first delimiter is not
  // accepted.
  while (body.compare(at, delimiter.size() + 2, delimiter + "\r\n") == 0) {
    at += delimiter.size() + 2;
    const auto head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string::npos) return std::nullopt;
    ByteRangesPart part;
    std::string_view head(body.data() + at, head_end + 2 - at);
    while (!head.empty()) {
      const auto line_end = head.find("\r\n");
      const std::string_view line = head.substr(0, line_end);
      head.remove_prefix(line_end + 2);
      const auto colon = line.find(": ");
      if (colon == std::string_view::npos) return std::nullopt;
      const std::string value(line.substr(colon + 2));
      if (equals_ignoring_case(line.substr(0, colon), "Content-Type")) {
        part.content_type = value;
      } else if (equals_ignoring_case(line.substr(0, colon), "Content-Range")) {
        part.content_range = value;
      }
    }
    // The part's length comes from its Content-Range; the next delimiter
    // must follow right after.
    const auto length = content_range_length(part.content_range);
    const std::size_t bytes_at = head_end + 4;
    // This bound keeps `next` within the body, as compare throws for a position past the end. A
    // part without a Content-Range also stops here.
    if (!length || *length > body.size() - bytes_at) return std::nullopt;
    // As the length is known, content that happens to look like a delimiter does not cut the part
    // short. With "bytes 2-4/10" the part is 3 bytes, and the CRLF before the next delimiter must
    // stand at bytes_at + 3.
    part.bytes = body.substr(bytes_at, *length);
    const std::size_t next = bytes_at + *length;
    if (body.compare(next, delimiter.size() + 2, "\r\n" + delimiter) != 0) return std::nullopt;
    parts.push_back(std::move(part));
    // Skips the CRLF, so that `at` is on the dashes of the next delimiter again.
    at = next + 2;
  }
  // Comparing up to npos means that the body must end right after the closing delimiter and its
  // CRLF.
  if (parts.empty() || body.compare(at, std::string::npos, delimiter + "--\r\n") != 0) return std::nullopt;
  return parts;
}
