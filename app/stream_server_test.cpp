#include "app/stream_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "app/runtime_env.h"
#include "stream/stream_access.h"
#include "tests/http/loopback_http.h"
#include "tests/support.h"

namespace {

// `count` consecutive ports that were free a moment ago, above the range the
// system hands out to connections (32768-60999 by default), from a place
// that differs between test processes.
int free_block(int count) {
  for (int first = 61000 + ::getpid() % 300 * 10; first + count <= 65535; first += count) {
    std::vector<ListeningSocket> held;
    for (int port = first; port < first + count; ++port) {
      auto socket = listen_on_loopback(port);
      if (!socket) break;
      held.push_back(std::move(*socket));
    }
    if (static_cast<int>(held.size()) == count) return first;
  }
  ADD_FAILURE() << "no block of " << count << " free ports";
  return 0;
}

// Whether `socket` is the one a connection to its port reaches: the
// connection is accepted on it, from the client's own address.
bool holds_port(const ListeningSocket& socket, int port) {
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool held = false;
  if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    sockaddr_in local{}, peer{};
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &local_length);
    const int accepted = ::accept4(socket.descriptor(), reinterpret_cast<sockaddr*>(&peer), &peer_length,
                                   SOCK_CLOEXEC | SOCK_NONBLOCK);
    held = accepted >= 0 && peer.sin_port == local.sin_port;
    if (accepted >= 0) ::close(accepted);
  }
  ::close(client);
  return held;
}

class SavedServerPort {
 public:
  SavedServerPort() : saved_(SERVER_PORT) {}
  ~SavedServerPort() { SERVER_PORT = saved_; }

 private:
  int saved_;
};

// Another program takes the port between the probe and the bind: the claim
// moves on from the next port, and what it gives (and so every URL) names a
// port this process holds, never the taken one.
TEST(StreamPort, APortTakenBetweenProbeAndBindIsPassedOver) {
  const SavedServerPort saved;
  const int first = free_block(10);
  std::optional<ListeningSocket> taken;
  std::vector<int> probe_starts;
  const PortProbe probe_then_take = [&](int start, int tries) {
    probe_starts.push_back(start);
    const int port = find_free_port(start, tries);
    if (!taken) {
      auto socket = listen_on_loopback(port);
      EXPECT_TRUE(socket.has_value()) << "the test could not take " << port;
      if (socket) taken = std::move(*socket);
    }
    return port;
  };
  ::testing::internal::CaptureStdout();
  const auto claimed = claim_stream_port(probe_then_take, first, 10);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(claimed.has_value());
  ASSERT_TRUE(taken.has_value());
  const int taken_port = taken->port();
  EXPECT_NE(claimed->port(), taken_port);
  EXPECT_GT(claimed->port(), taken_port);
  EXPECT_LT(claimed->port(), first + 10);
  ASSERT_EQ(probe_starts.size(), 2u);
  EXPECT_EQ(probe_starts[1], taken_port + 1);  // chosen again from the next port
  EXPECT_EQ(SERVER_PORT, claimed->port());
  EXPECT_TRUE(holds_port(*claimed, claimed->port())) << "the process does not hold the port it gives";
  EXPECT_TRUE(holds_port(*taken, taken_port));  // still the test's
  const std::string url = make_stream_url("/a.mp4");
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(claimed->port()) + "/")) << url;
}

TEST(StreamPort, WhenNoPortCanBeBoundOneLineSaysSo) {
  const SavedServerPort saved;
  const int first = free_block(3);
  std::vector<ListeningSocket> held;
  for (int port = first; port < first + 3; ++port) {
    auto socket = listen_on_loopback(port);
    ASSERT_TRUE(socket.has_value());
    held.push_back(std::move(*socket));
  }
  ::testing::internal::CaptureStdout();
  const auto claimed = claim_stream_port(find_free_port, first, 3);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(claimed.has_value());
  EXPECT_EQ(SERVER_PORT, 0);
  EXPECT_EQ(printed, "[HTTP Server Error] cannot listen on 127.0.0.1:" + std::to_string(first) + "-" +
                         std::to_string(first + 2) + ": Address already in use\n");
}

TEST(StreamPort, TheClaimedPortIsServedQuietly) {
  const SavedServerPort saved;
  test_support::ScratchDir dir;
  const std::string video = dir.file("clip.mp4");
  test_support::write_file(video, "0123456789");
  ::testing::internal::CaptureStdout();
  auto claimed = claim_stream_port(find_free_port, free_block(5), 5);
  ASSERT_TRUE(claimed.has_value());
  const int port = claimed->port();
  auto server = start_stream_server(std::move(*claimed), {.current_video = [&] { return std::optional(video); }},
                                    "00ff00ff00ff00ff00ff00ff00ff00ff");
  ASSERT_NE(server, nullptr);
  const auto answer = http_exchange(port, "GET", "/stream?token=00ff00ff00ff00ff00ff00ff00ff00ff");
  server.reset();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "0123456789");
  EXPECT_EQ(printed, "");  // no banner, no request log, no error when stopped
}

}  // namespace
