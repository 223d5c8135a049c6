/*
 * Builds answer bodies as a list of text and file pieces, without touching the file. The builders
 * work out the pieces, and the constructor drops empty ones and records where the others start.
 * Those starts let locate() turn a body offset into a piece by binary search, so a sender can
 * resume at any byte.
 */
#include "stream/range_body.h"

#include <algorithm>

ResponseBody::ResponseBody(std::vector<BodyPiece> pieces) {
  for (BodyPiece& piece : pieces) {
    // With empty pieces gone, starts_ stays strictly increasing and parallel to pieces_.
    if (piece.size() == 0) continue;
    starts_.push_back(size_);
    size_ += piece.size();
    pieces_.push_back(std::move(piece));
  }
}

ResponseBody::Position ResponseBody::locate(std::uint64_t offset) const {
  // The last piece that starts at or before offset.
  const auto after = std::ranges::upper_bound(starts_, offset);
  // The first start is 0, so a valid offset has at least one start at or before it. With starts
  // {0, 70, 72}, offset 71 finds index 2, steps back to 1 and gives byte 1 of that piece.
  const auto index = static_cast<std::size_t>(after - starts_.begin()) - 1;
  return {.piece = &pieces_[index], .offset_in_piece = offset - starts_[index]};
}

std::string content_range_value(const ByteRange& range, std::uint64_t file_size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last()) + "/" +
         std::to_string(file_size);
}

std::string unsatisfied_content_range_value(std::uint64_t file_size) {
  return "bytes */" + std::to_string(file_size);
}

ResponseBody file_slice_body(std::uint64_t first, std::uint64_t length) {
  return ResponseBody({BodyPiece{.text = {}, .file_offset = first, .file_length = length}});
}

std::string multipart_content_type(std::string_view boundary) {
  return "multipart/byteranges; boundary=" + std::string(boundary);
}

ResponseBody multipart_body(const std::vector<ByteRange>& ranges, std::uint64_t file_size,
                            std::string_view content_type, std::string_view boundary) {
  std::vector<BodyPiece> pieces;
  pieces.reserve(2 * ranges.size() + 1);
  std::string delimiter = "--" + std::string(boundary) + "\r\n";
  for (const ByteRange& range : ranges) {
    pieces.push_back({.text = delimiter + "Content-Type: " + std::string(content_type) +
                              "\r\nContent-Range: " + content_range_value(range, file_size) + "\r\n\r\n",
                      .file_offset = 0,
                      .file_length = 0});
    pieces.push_back({.text = {}, .file_offset = range.first, .file_length = range.length});
    // From the second part on, the delimiter opens with CRLF, because the file bytes before it do
    // not end their own line.
    delimiter = "\r\n--" + std::string(boundary) + "\r\n";
  }
  pieces.push_back({.text = "\r\n--" + std::string(boundary) + "--\r\n", .file_offset = 0, .file_length = 0});
  return ResponseBody(std::move(pieces));
}
