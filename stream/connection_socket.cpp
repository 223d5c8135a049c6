#include "stream/connection_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>

namespace {

// The numeric address and port of a socket address, as text and number.
bool same_endpoint(const sockaddr_storage& address, std::string_view expected_address, int expected_port) {
  char text[INET6_ADDRSTRLEN] = {};
  int port = -1;
  if (address.ss_family == AF_INET) {
    const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
    if (::inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text) == nullptr) return false;
    port = ntohs(ipv4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (::inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text) == nullptr) return false;
    port = ntohs(ipv6.sin6_port);
  } else {
    return false;
  }
  return port == expected_port && expected_address == text;
}

bool is_the_connection(int descriptor, std::string_view local_address, int local_port,
                       std::string_view remote_address, int remote_port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  if (!same_endpoint(address, remote_address, remote_port)) return false;
  length = sizeof address;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  return same_endpoint(address, local_address, local_port);
}

// Descriptors that lately were connection sockets, from all threads. A new
// connection's socket takes the lowest free number, which is most often one
// that a connection closed a moment ago; probing these first spares most
// lookups the search of every descriptor (each probe is checked in full).
// Held as descriptor + 1, so that the zero they start with means none.
constexpr std::size_t remembered_count = 32;
std::array<std::atomic<int>, remembered_count> remembered_sockets_plus_one{};
std::atomic<std::size_t> next_remembered{0};

int search_all_descriptors(std::string_view local_address, int local_port, std::string_view remote_address,
                           int remote_port) {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(directory)) {
    int descriptor = -1;
    const char* end = entry->d_name + std::strlen(entry->d_name);
    if (std::from_chars(entry->d_name, end, descriptor).ptr != end || descriptor == ::dirfd(directory)) continue;
    // getpeername fails at once for anything but a connected socket.
    if (is_the_connection(descriptor, local_address, local_port, remote_address, remote_port)) {
      found = descriptor;
      break;
    }
  }
  ::closedir(directory);
  return found;
}

}  // namespace

int find_connection_socket(std::string_view local_address, int local_port, std::string_view remote_address,
                           int remote_port) {
  thread_local int last_found = -1;
  const auto matches = [&](int descriptor) {
    return descriptor >= 0 && is_the_connection(descriptor, local_address, local_port, remote_address, remote_port);
  };
  if (matches(last_found)) return last_found;
  for (const auto& remembered : remembered_sockets_plus_one) {
    const int descriptor = remembered.load(std::memory_order_relaxed) - 1;
    if (descriptor != last_found && matches(descriptor)) return last_found = descriptor;
  }
  const int found = search_all_descriptors(local_address, local_port, remote_address, remote_port);
  if (found >= 0) {
    const bool known = std::ranges::any_of(remembered_sockets_plus_one, [found](const auto& remembered) {
      return remembered.load(std::memory_order_relaxed) == found + 1;
    });
    if (!known) {
      remembered_sockets_plus_one[next_remembered.fetch_add(1, std::memory_order_relaxed) % remembered_count].store(
          found + 1, std::memory_order_relaxed);
    }
    last_found = found;
  }
  return found;
}
