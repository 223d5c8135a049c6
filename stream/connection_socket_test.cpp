/*
 * Checks find_connection_socket against real TCP connections over loopback, with both ends held by
 * this process. Each lookup names a connection by its address and port pairs and must return the
 * matching descriptor, or -1 when no socket has that pair. The cases switch between live
 * connections and let descriptor numbers be reused, so that a remembered number cannot stand in
 * for a full check of both ends.
 */
#include "stream/connection_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The address starts zeroed, so a socket whose name cannot be read yields port 0.
int port_of(int socket, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  (peer ? ::getpeername(socket, raw, &length) : ::getsockname(socket, raw, &length));
  return ntohs(address.sin_port);
}

// A listening socket and connections to it, both ends in this process.
struct LoopbackPair {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int client = -1;
  int server = -1;

  LoopbackPair() {
    // Port 0 lets the kernel pick a free one, which is then read back from the listener for the
    // client to connect to.
    const sockaddr_in any = loopback(0);
    ::bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    ::listen(listener, 4);
    const sockaddr_in to = loopback(port_of(listener, false));
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // The kernel completes the connect through the listen backlog, so one thread can connect first
    // and accept afterwards.
    server = ::accept(listener, nullptr, nullptr);
  }
  ~LoopbackPair() {
    for (const int descriptor : {listener, client, server}) ::close(descriptor);
  }
  // An accepted socket shares the listener's local port, so this is the server end's port too.
  int server_port() const { return port_of(listener, false); }
  int client_port() const { return port_of(client, false); }
};

TEST(FindConnectionSocket, FindsTheServerEndOfEachConnection) {
  // With both connections open, each lookup follows one for the other, so the thread's last found
  // socket does not match and the search must go further.
  const LoopbackPair first;
  const LoopbackPair second;
  ASSERT_GE(first.server, 0);
  ASSERT_GE(second.server, 0);
  for (int round = 0; round < 2; ++round) {  // the second round finds them again after the other
    EXPECT_EQ(find_connection_socket("127.0.0.1", first.server_port(), "127.0.0.1", first.client_port()),
              first.server);
    EXPECT_EQ(find_connection_socket("127.0.0.1", second.server_port(), "127.0.0.1", second.client_port()),
              second.server);
  }
  // Seen from the other side, the pair names the client end.
  EXPECT_EQ(find_connection_socket("127.0.0.1", first.client_port(), "127.0.0.1", first.server_port()),
            first.client);
}

TEST(FindConnectionSocket, NoSuchConnection) {
  const LoopbackPair pair;
  // Each lookup spoils one part of a real connection: the peer's port, the local address, then the
  // address family.
  EXPECT_EQ(find_connection_socket("127.0.0.1", pair.server_port(), "127.0.0.1", pair.server_port()), -1);
  EXPECT_EQ(find_connection_socket("127.0.0.2", pair.server_port(), "127.0.0.1", pair.client_port()), -1);
  EXPECT_EQ(find_connection_socket("::1", pair.server_port(), "::1", pair.client_port()), -1);
}

TEST(FindConnectionSocket, ARememberedDescriptorReusedForAnotherConnectionIsNotTaken) {
  // The ports are copied out because the pair closes at the end of the inner block, while the
  // successful lookup there leaves its descriptor remembered.
  int old_port = 0, old_client_port = 0;
  {
    const LoopbackPair old;
    old_port = old.server_port();
    old_client_port = old.client_port();
    ASSERT_EQ(find_connection_socket("127.0.0.1", old_port, "127.0.0.1", old_client_port), old.server);
  }
  const LoopbackPair reused;  // likely given the same descriptor numbers
  // Even if the remembered number is open again, its endpoints are read afresh and no longer match
  // the old ports.
  EXPECT_EQ(find_connection_socket("127.0.0.1", old_port, "127.0.0.1", old_client_port), -1);
  EXPECT_EQ(find_connection_socket("127.0.0.1", reused.server_port(), "127.0.0.1", reused.client_port()),
            reused.server);
}

}  // namespace
