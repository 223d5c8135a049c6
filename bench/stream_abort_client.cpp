// Benchmark client for seeking players: each request asks for an open-ended
// range ("bytes=N-", N random in the file) on a new connection, reads the
// answer's first MiB and drops the connection. Prints requests per second
// and MB/s over all connections.
//
//   mirelka_stream_abort_client PORT TARGET FILE_SIZE CONNECTIONS SECONDS
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/http/loopback_http.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: mirelka_stream_abort_client PORT TARGET FILE_SIZE CONNECTIONS SECONDS\n");
    return 2;
  }
  const int port = std::stoi(argv[1]);
  const std::string target = argv[2];
  const std::uint64_t file_size = std::stoull(argv[3]);
  const int connections = std::stoi(argv[4]);
  const double seconds = std::stod(argv[5]);
  constexpr std::size_t limit = 1024 * 1024;

  std::atomic<bool> stop = false;
  std::atomic<std::uint64_t> requests = 0, bytes = 0, failures = 0;
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      std::mt19937_64 random(static_cast<std::uint64_t>(c) * 7919 + 1);
      // Starts that leave at least the MiB to read.
      std::uniform_int_distribution<std::uint64_t> start(0, file_size > limit ? file_size - limit : 0);
      while (!stop) {
        LoopbackConnection connection(port);
        const auto result = connection.fetch_and_abort(
            target, {"Range: bytes=" + std::to_string(start(random)) + "-"}, limit);
        if (!result || result->first != 206 || result->second != limit) {
          ++failures;
          continue;
        }
        ++requests;
        bytes += result->second;
      }
    });
  }
  const auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("requests %llu failures %llu rps %.1f MBps %.1f\n", static_cast<unsigned long long>(requests.load()),
              static_cast<unsigned long long>(failures.load()), static_cast<double>(requests) / elapsed,
              static_cast<double>(bytes) / elapsed / 1e6);
  return failures == 0 ? 0 : 1;
}
