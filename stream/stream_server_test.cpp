#include "stream/stream_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "tests/http/loopback_http.h"

namespace {

// A StreamServer on a loopback port with a "/who" route that answers with
// the connection socket its handler was given, serving on its own thread.
class ServerOnThread {
 public:
  explicit ServerOnThread(int threads) {
    server_.Get("/who", [this](const httplib::Request& req, httplib::Response& res) {
      const int socket = serving_connection_socket();
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const bool is_the_peer = socket >= 0 && ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
                               ntohs(peer.sin_port) == req.remote_port;
      ++handled_;
      res.set_content(is_the_peer ? "socket of this connection" : "wrong socket", "text/plain");
    });
    server_.Get("/ends", [](const httplib::Request&, httplib::Response& res) {
      end_serving_connection();
      res.set_content("bye", "text/plain");
    });
    if (!server_.listen_on("127.0.0.1", 0)) throw std::runtime_error("cannot listen");
    thread_ = std::thread([this, threads] { served_ = server_.serve(threads); });
  }
  ~ServerOnThread() { stop(); }

  // Returns once serve() has returned.
  void stop() {
    server_.stop_serving();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return server_.port(); }
  int handled() const { return handled_; }
  bool served() const { return served_; }

 private:
  StreamServer server_;
  std::thread thread_;
  std::atomic<int> handled_ = 0;
  std::atomic<bool> served_ = false;
};

TEST(StreamServer, ServesKeptAliveRequestsAndGivesTheHandlerItsSocket) {
  ServerOnThread server(4);
  LoopbackConnection connection(server.port());
  for (int i = 0; i < 5; ++i) {
    const auto answer = connection.exchange("GET", "/who");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "socket of this connection");
    EXPECT_EQ(answer->closed, i == 4);  // the library's keep-alive count is 5
  }
  EXPECT_EQ(serving_connection_socket(), -1);  // not on a server thread
}

TEST(StreamServer, AHandlerCanEndItsConnectionAfterTheAnswer) {
  ServerOnThread server(2);
  LoopbackConnection connection(server.port());
  ASSERT_TRUE(connection.exchange("GET", "/who"));
  const auto last = connection.exchange("GET", "/ends");
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->body, "bye");
  EXPECT_FALSE(connection.exchange("GET", "/who"));  // closed after that answer
  // Only that connection.
  LoopbackConnection next(server.port());
  EXPECT_TRUE(next.exchange("GET", "/who"));
  EXPECT_TRUE(next.exchange("GET", "/who"));
  end_serving_connection();  // not on a server thread: nothing happens
}

TEST(StreamServer, AnswersPipelinedRequestsInOrder) {
  ServerOnThread server(2);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string requests =
      "GET /who HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /nothing-here HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(client, requests.data(), requests.size(), 0), static_cast<ssize_t>(requests.size()));
  std::string received;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(client, chunk, sizeof chunk, 0)) > 0;) received.append(chunk, static_cast<std::size_t>(n));
  ::close(client);
  const auto first = received.find("HTTP/1.1 200 OK");
  const auto second = received.find("HTTP/1.1 404 Not Found");
  ASSERT_NE(first, std::string::npos) << received;
  ASSERT_NE(second, std::string::npos) << received;
  EXPECT_LT(first, second);
}

TEST(StreamServer, MoreConnectionsThanThreadsWaitTheirTurn) {
  ServerOnThread server(2);
  // Two kept-alive connections hold both threads.
  auto held_a = std::make_unique<LoopbackConnection>(server.port());
  LoopbackConnection held_b(server.port());
  ASSERT_TRUE(held_a->exchange("GET", "/who"));
  ASSERT_TRUE(held_b.exchange("GET", "/who"));
  auto third = std::async(std::launch::async, [&] { return http_exchange(server.port(), "GET", "/who"); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  held_a.reset();  // frees a thread, which takes the waiting connection
  const auto answer = third.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "socket of this connection");
  // And the threads go on taking turns.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(http_exchange(server.port(), "GET", "/who"));
}

TEST(StreamServer, StoppingEndsOpenConnectionsAndServe) {
  ServerOnThread server(3);
  LoopbackConnection idle(server.port());
  ASSERT_TRUE(idle.exchange("GET", "/who"));
  server.stop();  // would wait for the keep-alive time without the shutdown
  EXPECT_TRUE(server.served());
  EXPECT_FALSE(idle.exchange("GET", "/who"));
  EXPECT_FALSE(LoopbackConnection(server.port()).exchange("GET", "/who"));
}

TEST(StreamServer, ServeWithoutABoundPortFails) {
  StreamServer server;
  EXPECT_FALSE(server.serve(1));
  EXPECT_FALSE(server.listen_on("not an address", 0));
}

}  // namespace
