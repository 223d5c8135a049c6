/*
 * Checks send_body_to_socket over a local socket pair: the bytes must arrive complete and in
 * order, while a shrunken file, a peer that does not read and a closed peer must each give false.
 * The fixture gives each test a fresh pair and a patterned file. Where content matters, a second
 * thread drains the far end during the send, and what it gathered is compared with the file.
 */
#include "stream/body_sender.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "tests/http/patterned_bytes.h"
#include "tests/support.h"

namespace {

using namespace std::chrono_literals;

class BodySender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_), 0);
    // The size has to exceed what the socket pair can buffer, or the test without a reader would
    // never stall.
    contents_ = patterned_bytes(3 * 1024 * 1024 + 5, 7);
    path_ = dir_.file("video.mp4");
    test_support::write_file(path_, contents_);
    file_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file_, 0);
  }
  void TearDown() override {
    for (const int descriptor : {sockets_[0], sockets_[1], file_}) {
      if (descriptor >= 0) ::close(descriptor);
    }
  }

  // Sends on one end while reading the other to its close.
  std::pair<bool, std::string> send_and_receive(const ResponseBody& body) {
    // Reading has to run alongside the send, because a body larger than the socket's buffer would
    // otherwise block until the timeout.
    std::string received;
    std::thread reader([&] {
      char chunk[65536];
      ssize_t n;
      while ((n = ::read(sockets_[1], chunk, sizeof chunk)) > 0) received.append(chunk, static_cast<std::size_t>(n));
    });
    const bool sent = send_body_to_socket(sockets_[0], file_, body);
    ::shutdown(sockets_[0], SHUT_WR);
    // The loop in the reader ends when the shutdown makes read return 0, and `received` may be
    // used here only once that thread is done.
    reader.join();
    return {sent, received};
  }

  test_support::ScratchDir dir_;
  int sockets_[2] = {-1, -1};
  std::string contents_;
  std::string path_;
  int file_ = -1;
};

TEST_F(BodySender, SendsTextAndFilePiecesInOrder) {
  // The last range starts at 3145733 - 3 = 3145730, so its piece ends exactly at the end of the
  // file.
  const std::vector<ByteRange> ranges = {{0, 10}, {1'000'000, 2'000'000}, {contents_.size() - 3, 3}};
  const ResponseBody body = multipart_body(ranges, contents_.size(), "video/mp4", "B");
  const auto [sent, received] = send_and_receive(body);
  EXPECT_TRUE(sent);
  std::string expected;
  for (const BodyPiece& piece : body.pieces()) {
    expected += piece.file_length > 0 ? contents_.substr(piece.file_offset, piece.file_length) : piece.text;
  }
  EXPECT_EQ(received.size(), body.size());
  EXPECT_TRUE(received == expected);
}

TEST_F(BodySender, AFileThatShrankFails) {
  // The open descriptor sees the truncation too: sendfile delivers 1000 bytes, then returns 0,
  // which send_all takes as failure.
  ASSERT_EQ(::truncate(path_.c_str(), 1000), 0);
  const auto [sent, received] = send_and_receive(file_slice_body(0, contents_.size()));
  EXPECT_FALSE(sent);
  EXPECT_EQ(received, contents_.substr(0, 1000));
}

TEST_F(BodySender, APeerThatStopsReadingFailsAfterTheTimeout) {
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(send_body_to_socket(sockets_[0], file_, file_slice_body(0, contents_.size()), 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 200ms);
}

// Whether SIGPIPE is ignored or not, a peer that went away is a failure,
// not the end of the process.
TEST_F(BodySender, APeerThatWentAwayFails) {
  ::close(sockets_[1]);
  // Marks the end as closed, so that TearDown does not close the same number twice.
  sockets_[1] = -1;
  for (const auto disposition : {SIG_DFL, SIG_IGN}) {
    // SIG_DFL takes the path that blocks the signal, SIG_IGN the early return; the two sends below
    // go through sendfile and send.
    const auto previous = std::signal(SIGPIPE, disposition);
    EXPECT_FALSE(send_body_to_socket(sockets_[0], file_, file_slice_body(0, contents_.size())));
    EXPECT_FALSE(send_body_to_socket(sockets_[0], file_, ResponseBody({BodyPiece{.text = "abc"}})));
    std::signal(SIGPIPE, previous);
  }
}

}  // namespace
