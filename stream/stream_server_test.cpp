// How the server carries answers over connections: bodies cut short, clients
// that leave, pipelined requests, stopping.
#include "stream/stream_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "stream/stream_access.h"
#include "tests/http/loopback_http.h"
#include "tests/http/patterned_bytes.h"
#include "tests/support.h"

namespace {

constexpr char token[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr std::size_t video_size = 32 * 1024 * 1024;

class StreamServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    video_path_ = dir_.file("video.mp4");
    video_ = patterned_bytes(video_size, 5);
    test_support::write_file(video_path_, video_);
    auto socket = listen_on_loopback(0);
    ASSERT_TRUE(socket.has_value());
    auto server = StreamServer::start(
        std::move(*socket),
        StreamEndpoint({.current_video = [this] { return std::optional<std::string>(video_path_); }}, token));
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
  }

  int port() const { return server_->port(); }
  static std::string target() { return std::string("/stream?token=") + token; }

  test_support::ScratchDir dir_;
  std::string video_path_;
  std::string video_;
  std::unique_ptr<StreamServer> server_;
};

// The file shrinks while its answer is being sent: the server cannot keep
// the promised Content-Length, so the connection must end there, and nothing
// after the bytes the file still had (no status line of another answer, no
// bytes of another answer) may reach the client. One case for each way a
// body leaves the server.
TEST_F(StreamServerTest, AFileCutShortWhileSentEndsTheConnection) {
  struct Case {
    std::string what;
    std::vector<std::string> headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"the whole file (sendfile)", {}, 200},
      {"a range to the end (sendfile)", {"Range: bytes=1000-"}, 206},
      {"several ranges (read callback)", {"Range: bytes=0-9,20-" + std::to_string(video_size - 1)}, 206},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::write_file(video_path_, video_);
    // A small receive buffer keeps the server from sending far ahead.
    LoopbackConnection connection(port(), 64 * 1024);
    const auto head = connection.request_head("GET", target(), c.headers);
    ASSERT_TRUE(head) << head.error();
    ASSERT_EQ(head->status, c.status);
    const std::size_t promised = std::stoull(head->header("Content-Length").value_or("0"));
    ASSERT_GT(promised, video_size - 2000);
    std::string body;
    ASSERT_EQ(connection.read_body(body, 1024 * 1024), LoopbackConnection::ReadEnd::enough);

    ASSERT_EQ(::truncate(video_path_.c_str(), 2 * 1024 * 1024), 0);

    EXPECT_EQ(connection.read_body(body, promised), LoopbackConnection::ReadEnd::closed)
        << "after " << body.size() << " of " << promised << " bytes";
    EXPECT_LT(body.size(), promised);
    EXPECT_EQ(body.find("HTTP/1.1"), std::string::npos) << "another answer inside the body";
    if (c.headers.empty()) {
      EXPECT_TRUE(body == video_.substr(0, body.size())) << "not the file's bytes";
    }
  }
  // The server goes on serving.
  const auto after = http_exchange(port(), "GET", target(), {"Range: bytes=0-99"});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->status, 206);
  EXPECT_TRUE(after->body == video_.substr(0, 100));
}

// A seeking player drops its connection in the middle of a body.
TEST_F(StreamServerTest, ClientsThatLeaveMidBodyDoNotDisturbOthers) {
  LoopbackConnection kept(port());
  for (int i = 0; i < 8; ++i) {
    const bool ranged = i % 2 == 1;
    LoopbackConnection dropped(port());
    const auto result = dropped.fetch_and_abort(
        target(), ranged ? std::vector<std::string>{"Range: bytes=5000000-"} : std::vector<std::string>{}, 300'000);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->first, ranged ? 206 : 200);
    EXPECT_EQ(result->second, 300'000u);
    const auto answer = kept.exchange("GET", target(), {"Range: bytes=" + std::to_string(i * 1000) + "-" +
                                                        std::to_string(i * 1000 + 4095)});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 206);
    EXPECT_TRUE(answer->body == video_.substr(i * 1000, 4096)) << i;
  }
}

TEST_F(StreamServerTest, AnswersPipelinedRequestsInOrder) {
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string requests = "GET " + target() + " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-4\r\n\r\n" +
                               "GET /nothing-here HTTP/1.1\r\nHost: x\r\n\r\n" + "GET " + target() +
                               " HTTP/1.1\r\nHost: x\r\nRange: bytes=10-14\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(client, requests.data(), requests.size(), 0), static_cast<ssize_t>(requests.size()));
  std::string received;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(client, chunk, sizeof chunk, 0)) > 0;) received.append(chunk, static_cast<std::size_t>(n));
  ::close(client);
  const auto first = received.find("HTTP/1.1 206");
  const auto second = received.find("HTTP/1.1 404", first);
  const auto third = received.find("HTTP/1.1 206", second);
  ASSERT_NE(first, std::string::npos) << received;
  ASSERT_NE(second, std::string::npos) << received;
  ASSERT_NE(third, std::string::npos) << received;
  EXPECT_EQ(received.substr(second - 5, 5), video_.substr(0, 5));
  EXPECT_TRUE(received.ends_with("\r\n\r\n" + video_.substr(10, 5))) << received;
}

TEST_F(StreamServerTest, StoppingEndsOpenConnectionsAndFreesThePort) {
  LoopbackConnection idle(port());
  ASSERT_TRUE(idle.exchange("GET", target(), {"Range: bytes=0-0"}));
  const int stopped_port = port();
  server_.reset();  // would wait for the idle timeout if it left connections open
  EXPECT_FALSE(idle.exchange("GET", target(), {"Range: bytes=0-0"}));
  EXPECT_FALSE(LoopbackConnection(stopped_port).connected());
  // Nothing holds the port any more.
  EXPECT_TRUE(listen_on_loopback(stopped_port).has_value());
}

}  // namespace
