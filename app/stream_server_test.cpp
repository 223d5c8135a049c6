#include "app/stream_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/support.h"

namespace {

// A listener on an ephemeral loopback port, taken from under the server.
class TakenPort {
 public:
  TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~TakenPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

TEST(StreamServer, APortThatCannotBeBoundGivesOneErrorLine) {
  TakenPort taken;
  StreamServer server;
  ::testing::internal::CaptureStdout();
  start_stream_server(server, taken.port());  // returns instead of serving
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "[HTTP Server Error] cannot listen on 127.0.0.1:" + std::to_string(taken.port()) +
                         ": Address already in use\n");
}

TEST(StreamServer, ServesOnLoopbackQuietly) {
  int port = 0;
  {
    TakenPort probe;  // an ephemeral port that is free again once released
    port = probe.port();
  }
  StreamServer server;
  server.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
  ::testing::internal::CaptureStdout();
  std::thread thread([&] { start_stream_server(server, port); });
  for (int i = 0; i < 1000 && !server.is_serving(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  httplib::Client client("127.0.0.1", port);
  auto answer = client.Get("/ping");
  server.stop_serving();
  thread.join();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "pong");
  EXPECT_EQ(printed, "");  // no banner, no request log, no error when stopped
}

}  // namespace
