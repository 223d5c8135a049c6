/*
 * Builds an executable search path, resolves a program name to a full path and looks for a port
 * nobody answers on. For the PATH work the old value is split into entries, absent directories are
 * put in front, and the joined text is written to the process environment. Existence checks go
 * through `root`, while the strings handed out keep their form without it.
 */
#include "app/runtime_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// The leading slash is dropped first, because joining an absolute path would discard `root`:
// "/usr/bin" under "/tmp/x" gives "/tmp/x/usr/bin".
std::filesystem::path under_root(const std::filesystem::path& root, std::string_view absolute) {
  return root / std::filesystem::path(absolute).relative_path();
}

std::vector<std::string> split_path_list(const std::string& text) {
  std::vector<std::string> entries;
  // Without this, an empty PATH would count as one empty entry and the joined result would end in
  // a stray colon.
  if (text.empty()) return entries;
  std::size_t begin = 0;
  while (true) {
    const auto colon = text.find(':', begin);
    entries.push_back(text.substr(begin, colon - begin));
    if (colon == std::string::npos) break;
    begin = colon + 1;
  }
  return entries;
}

bool can_connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

std::string extended_search_path(const char* old_path, const std::filesystem::path& root) {
  constexpr std::array<std::string_view, 6> extra_directories = {
      "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
  auto entries = split_path_list(old_path == nullptr ? "" : old_path);
  for (const auto directory : extra_directories) {
    // Entries are compared as text, so "/usr/bin/" does not keep "/usr/bin" from being added.
    if (std::find(entries.begin(), entries.end(), directory) != entries.end()) continue;
    std::error_code error;
    if (!std::filesystem::exists(under_root(root, directory), error)) continue;
    entries.insert(entries.begin(), std::string(directory));
  }
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined += ':';
    joined += entries[i];
  }
  return joined;
}

void fix_environment_path(const std::filesystem::path& root) {
  const std::string path = extended_search_path(std::getenv("PATH"), root);
  ::setenv("PATH", path.c_str(), 1);
}

std::string get_binary_path(const std::string& binary_name, const std::filesystem::path& root) {
  for (const std::string_view directory : {"/opt/homebrew/bin/", "/usr/local/bin/", "/usr/bin/"}) {
    const std::string candidate = std::string(directory) + binary_name;
    const auto on_disk = under_root(root, candidate);
    if (::access(on_disk.c_str(), X_OK) == 0) return candidate;
  }
  return binary_name;
}

int find_free_port(int start_port, int max_tries) {
  for (int port = start_port; port < start_port + max_tries; ++port) {
    // A port counts as taken when a connection to it succeeds; the defaults cover 8080 through
    // 8129.
    if (!can_connect(port)) return port;
  }
  return start_port;
}
