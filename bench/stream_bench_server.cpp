// Runs the stream endpoint on 127.0.0.1 with one file as the current video,
// for the benchmark: prints "port <port> token <token>" and serves until its
// standard input closes.
//
//   mirelka_stream_bench_server FILE
#include <cstdio>
#include <iostream>
#include <string>

#include "tests/http/loopback_server.h"
#include "stream/stream_access.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mirelka_stream_bench_server FILE\n";
    return 2;
  }
  const std::string video = argv[1];
  const std::string token = generate_stream_token();
  LoopbackStreamServer server([video] { return std::optional<std::string>(video); }, token);
  std::cout << "port " << server.port() << " token " << token << std::endl;
  while (std::getchar() != EOF) {
  }
  return 0;
}
