/*
 * Checks body layouts against literal text and against a 20-byte file held in a string. A helper
 * joins the pieces into the full body, which then serves as the reference for the size and for the
 * lookup of single offsets.
 */
#include "stream/range_body.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The body's bytes with the file pieces read from `file`.
std::string render(const ResponseBody& body, const std::string& file) {
  std::string text;
  for (const BodyPiece& piece : body.pieces()) {
    // A positive file_length marks a file piece, the same test that BodyPiece::size() makes.
    text += piece.file_length > 0 ? file.substr(piece.file_offset, piece.file_length) : piece.text;
  }
  return text;
}

TEST(RangeBody, ContentRangeValues) {
  EXPECT_EQ(content_range_value({0, 1024}, 5000), "bytes 0-1023/5000");
  EXPECT_EQ(content_range_value({4999, 1}, 5000), "bytes 4999-4999/5000");
  EXPECT_EQ(unsatisfied_content_range_value(5000), "bytes */5000");
  EXPECT_EQ(unsatisfied_content_range_value(0), "bytes */0");
}

TEST(RangeBody, FileSlice) {
  const ResponseBody body = file_slice_body(10, 5);
  ASSERT_EQ(body.pieces().size(), 1u);
  EXPECT_EQ(body.size(), 5u);
  EXPECT_EQ(render(body, "0123456789abcdefghij"), "abcde");
  // A zero-length slice has size 0 and is dropped, which leaves a body without pieces.
  EXPECT_EQ(file_slice_body(0, 0).size(), 0u);
  EXPECT_TRUE(file_slice_body(0, 0).pieces().empty());
}

TEST(RangeBody, MultipartLayoutAndSize) {
  const std::string file = "0123456789abcdefghij";
  // The second range, 5 bytes from 15, ends at byte 19, the last of the file.
  const ResponseBody body = multipart_body({{0, 2}, {15, 5}}, file.size(), "video/mp4", "XYZ");
  const std::string expected =
      "--XYZ\r\nContent-Type: video/mp4\r\nContent-Range: bytes 0-1/20\r\n\r\n01"
      "\r\n--XYZ\r\nContent-Type: video/mp4\r\nContent-Range: bytes 15-19/20\r\n\r\nfghij"
      "\r\n--XYZ--\r\n";
  EXPECT_EQ(render(body, file), expected);
  EXPECT_EQ(body.size(), expected.size());
  EXPECT_EQ(multipart_content_type("XYZ"), "multipart/byteranges; boundary=XYZ");
}

TEST(RangeBody, LocateFindsEveryByte) {
  const std::string file = "0123456789abcdefghij";
  // Three ranges make seven pieces: a header and a file piece for each, then the closing line. The
  // one-byte range puts two piece borders side by side.
  const ResponseBody body = multipart_body({{3, 4}, {10, 1}, {18, 2}}, file.size(), "video/webm", "b");
  const std::string rendered = render(body, file);
  // Must hold before the loop, which indexes rendered by offsets up to body.size().
  ASSERT_EQ(rendered.size(), body.size());
  for (std::uint64_t offset = 0; offset < body.size(); ++offset) {
    const auto [piece, at] = body.locate(offset);
    // Stops the test before an offset past the piece's end is used as an index.
    ASSERT_LT(at, piece->size()) << offset;
    const char byte = piece->file_length > 0 ? file[piece->file_offset + at] : piece->text[at];
    EXPECT_EQ(byte, rendered[offset]) << offset;
  }
}

}  // namespace
