#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stream/byte_ranges.h"

// The layout of an answer's body: the file's bytes that go out, and for
// several ranges the multipart/byteranges framing around them (RFC 9110,
// section 14.6). Pure: the endpoint reads the file pieces as the socket takes
// them, so a body is never held in memory.

struct BodyPiece {
  std::string text;                // sent as is; empty for a file piece
  std::uint64_t file_offset = 0;   // a file piece: where its bytes start
  std::uint64_t file_length = 0;   // a file piece: how many bytes (0 for text)

  std::uint64_t size() const { return file_length > 0 ? file_length : text.size(); }
};

class ResponseBody {
 public:
  // The pieces in order; empty pieces are dropped.
  explicit ResponseBody(std::vector<BodyPiece> pieces);

  const std::vector<BodyPiece>& pieces() const { return pieces_; }
  std::uint64_t size() const { return size_; }

  // The piece that holds byte `offset` of the body (offset < size()) and where
  // in the piece that byte is.
  struct Position {
    const BodyPiece* piece;
    std::uint64_t offset_in_piece;
  };
  Position locate(std::uint64_t offset) const;

 private:
  std::vector<BodyPiece> pieces_;
  std::vector<std::uint64_t> starts_;  // body offset of each piece
  std::uint64_t size_ = 0;
};

// "bytes <first>-<last>/<file_size>".
std::string content_range_value(const ByteRange& range, std::uint64_t file_size);

// "bytes */<file_size>", for an unsatisfiable range.
std::string unsatisfied_content_range_value(std::uint64_t file_size);

// The bytes [first, first + length) of the file as one piece (length 0: an
// empty body).
ResponseBody file_slice_body(std::uint64_t first, std::uint64_t length);

// "multipart/byteranges; boundary=<boundary>".
std::string multipart_content_type(std::string_view boundary);

// A multipart/byteranges body: for each range "--<boundary>", its
// Content-Type and Content-Range, a blank line and the bytes; then
// "--<boundary>--". Lines end with CRLF.
ResponseBody multipart_body(const std::vector<ByteRange>& ranges, std::uint64_t file_size,
                            std::string_view content_type, std::string_view boundary);
