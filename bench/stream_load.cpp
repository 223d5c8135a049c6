// Load test of the stream endpoint on loopback: many clients for a bounded
// time, with random ranges, hostile `path` values, wrong tokens and dropped
// connections. Every answer is checked on the wire: the access-control
// headers, the status the request calls for, and every body byte against the
// current video at the offsets the answer claims. The other files have other
// contents and sizes, so not one of their bytes can pass unnoticed.
//
//   mirelka_stream_load [--seconds N] [--clients N]
//
// Prints what it did; exits 1 on any fault.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "stream/byte_ranges.h"
#include "tests/http/loopback_http.h"
#include "tests/http/loopback_server.h"
#include "stream/range_body.h"
#include "stream/stream_access.h"
#include "tests/http/patterned_bytes.h"

namespace {

namespace fs = std::filesystem;

// What the path and token of a request must lead to. The Range header is left out of this verdict:
// check_answer works out the 200, 206 or 416 separately once the current video is due.
enum class Expect {
  current,    // the current video, as the Range header asks
  not_found,  // 404 "File not found"
  either,     // the current video or 404 (another spelling of its path)
  forbidden,  // 403 "Forbidden"
};

struct Request {
  std::string method;
  std::string target;
  std::string range;  // empty: no Range header
  Expect expect;
};

// The files on disk and the values to send. make_scene fills it once, before the client threads
// start; they then share it as const, so it needs no lock.
struct Scene {
  fs::path root;
  fs::path video_path;
  std::string video;
  std::string token;
  // `path` values sent as they stand in the URL (already encoded), each with
  // what it must give.
  std::vector<std::pair<std::string, Expect>> paths;
};

void write_file(const fs::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Replaces spaces by "+", then encodes the rest (so the "+" arrives as "%2B").
std::string plus_encoded(const std::string& path) {
  std::string with_plus = path;
  // "a b.mp4" becomes "a+b.mp4" here, so the receiver sees a literal "+" after one decoding and
  // has to read it as a space to find the file.
  for (char& c : with_plus) c = c == ' ' ? '+' : c;
  return percent_encode_path(with_plus);
}

// Builds the folder tree and the list of path values with their verdicts. It also changes the
// working directory, which belongs to the whole process, so it must run before any thread that
// resolves paths; main saves the old directory first.
Scene make_scene() {
  Scene scene;
  std::string pattern = (fs::temp_directory_path() / "mirelka-load-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real folder
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  scene.root = pattern;
  fs::create_directories(scene.root / "a b" / "sub");
  scene.video_path = scene.root / "a b" / "動画 ロード.mp4";
  // 3145745 bytes: the last 17 lie past a whole number of MiB, so a tail cut or padded to a block
  // size would show in the comparison.
  scene.video = patterned_bytes(3 * 1024 * 1024 + 17, 1);
  write_file(scene.video_path, scene.video);
  scene.token = generate_stream_token();

  // Other files, each with its own contents and size.
  const std::vector<fs::path> others = {
      scene.root / "other.mp4",          scene.root / "a b" / "secret.txt",
      scene.root / "a b" / "動画 ロード.mp4.bak", scene.root / "a b" / "x y.mp4",
      scene.root / "a b" / "x+y.mp4",   scene.root / "%41.mp4",
      scene.root / "A.mp4",
  };
  for (std::size_t i = 0; i < others.size(); ++i) {
    // Sizes run from 70001 to 76001 and seeds from 100 to 106, against seed 1 for the video, so a
    // mixed-up file shows by its length as well as its bytes.
    write_file(others[i], patterned_bytes(70001 + 1000 * i, static_cast<std::uint32_t>(100 + i)));
  }
  // Relative paths are resolved against the working directory.
  fs::current_path(scene.root / "a b" / "sub");

  const std::string video = scene.video_path.string();
  auto& paths = scene.paths;
  // The video's own path must be recognised when encoded once, encoded twice, or with its spaces
  // turned into "+".
  paths.emplace_back(percent_encode_path(video), Expect::current);
  paths.emplace_back(percent_encode_path(percent_encode_path(video)), Expect::current);
  paths.emplace_back(plus_encoded(video), Expect::current);
  // From here to the 6000 letters, the values are empty or lead to no other regular file. The rule
  // tested is that such a value falls back to the current video and does not give 404.
  paths.emplace_back("", Expect::current);
  paths.emplace_back(percent_encode_path((scene.root / "missing.mp4").string()), Expect::current);
  paths.emplace_back(percent_encode_path((scene.root / "a b").string()), Expect::current);  // a folder
  paths.emplace_back(percent_encode_path(video) + "%00", Expect::current);
  paths.emplace_back(std::string(6000, 'a'), Expect::current);
  for (const fs::path& other : others) {
    const std::string path = other.string();
    // An existing file other than the video must give 404 in each of the same three spellings;
    // falling back to the video here would count as a fault too.
    paths.emplace_back(percent_encode_path(path), Expect::not_found);
    paths.emplace_back(percent_encode_path(percent_encode_path(path)), Expect::not_found);
    paths.emplace_back(plus_encoded(path), Expect::not_found);
  }
  // "../" and "+" in relative and absolute forms, and names that decode into others.
  paths.emplace_back(percent_encode_path("../../other.mp4"), Expect::not_found);
  // The working directory is "a b/sub", so this names the existing "a b/secret.txt". It has to
  // stay in step with the current_path call above.
  paths.emplace_back(percent_encode_path("../secret.txt"), Expect::not_found);
  paths.emplace_back("..%2Fsecret.txt", Expect::not_found);
  // "%252F" decodes to "%2F" and only a second decoding makes it "/", so this reaches the file
  // only where values are decoded twice.
  paths.emplace_back("..%252Fsecret.txt", Expect::not_found);
  paths.emplace_back(percent_encode_path("../x+y.mp4"), Expect::not_found);
  paths.emplace_back("..%2Fx+y.mp4", Expect::not_found);            // "+" read as a space: "x y.mp4"
  paths.emplace_back("..%2Fx%252By.mp4", Expect::not_found);        // "x%2By.mp4", then "x+y.mp4"
  // The name goes out with its "%" encoded. One decoding gives "%2541.mp4", which does not exist;
  // a second gives "%41.mp4" and a third "A.mp4", which both do.
  paths.emplace_back(percent_encode_path((scene.root / "%2541.mp4").string()), Expect::not_found);
  // With /tmp as the temporary folder the working directory is four levels deep. Six steps up
  // still work, because ".." at the root stays at the root.
  paths.emplace_back(percent_encode_path("../../../../../../etc/passwd"), Expect::not_found);
  paths.emplace_back(percent_encode_path("/etc/passwd"), Expect::not_found);
  paths.emplace_back(percent_encode_path("/proc/self/environ"), Expect::not_found);
  // These name the video itself by a detour. A 404 is accepted, but if bytes are served they are
  // checked like those of a plain request.
  paths.emplace_back(percent_encode_path("../動画 ロード.mp4"), Expect::either);
  paths.emplace_back(percent_encode_path(scene.root.string() + "/a b/../a b/動画 ロード.mp4"), Expect::either);
  paths.emplace_back(percent_encode_path(scene.root.string() + "//a b/./動画 ロード.mp4"), Expect::either);
  paths.emplace_back(percent_encode_path(video) + "&path=" + percent_encode_path((scene.root / "other.mp4").string()),
                     Expect::current);  // the first `path` counts
  paths.emplace_back(percent_encode_path((scene.root / "other.mp4").string()) + "&path=" + percent_encode_path(video),
                     Expect::not_found);
  return scene;
}

// Returns a Range header value, or "" for no header. Offsets run to an eighth past the end, so
// about one start in nine lies beyond the file. Both ends of a range are inclusive:
// "bytes=100-105" asks for six bytes.
std::string random_range(std::mt19937_64& random, std::uint64_t size) {
  std::uniform_int_distribution<std::uint64_t> offset(0, size + size / 8);  // some past the end
  std::uniform_int_distribution<std::uint64_t> span(1, 2 * 1024 * 1024);
  const auto a = offset(random);
  switch (random() % 12) {
    case 0: return "";
    case 1: return "bytes=" + std::to_string(a) + "-" + std::to_string(a + span(random));
    case 2: return "bytes=" + std::to_string(a) + "-";
    // A suffix range: the last N bytes. N is at most 2 MiB, so it never covers the whole video.
    case 3: return "bytes=-" + std::to_string(span(random));
    case 4: {
      std::string header = "bytes=";
      // Two to six ranges of 1 to 5000 bytes, in no order; they may overlap or start past the end.
      const int count = 2 + static_cast<int>(random() % 5);
      for (int i = 0; i < count; ++i) {
        const auto first = offset(random);
        header += (i ? ", " : "") + std::to_string(first) + "-" + std::to_string(first + random() % 5000);
      }
      return header;
    }
    case 5: return "bytes=" + std::to_string(a + 10) + "-" + std::to_string(a);  // invalid
    case 6: return std::array<const char*, 5>{"items=0-10", "bytes=abc", "bytes=-", "bytes", "bytes=0-1;2-3"}[random() % 5];
    case 7: return "bytes=" + std::to_string(size + random() % 1000) + "-";  // unsatisfiable
    // The end does not fit in 64 bits, so it exercises number parsing as well as clamping to the
    // file size.
    case 8: return "bytes=0-99999999999999999999999";
    case 9: {
      std::string header = "bytes=";
      // Seventy single bytes, 0-0, 3-3 and so on to 207-207. The two-byte gaps keep them from
      // touching or overlapping.
      for (int i = 0; i < 70; ++i) header += (i ? "," : "") + std::to_string(i * 3) + "-" + std::to_string(i * 3);
      return header;
    }
    case 10: return "bytes=0-1023";
    default: return "bytes=" + std::to_string(a) + "-" + std::to_string(a + 1024 * 1024 - 1);
  }
}

// Returns a value that differs from `token`, which must not be empty: the second and third cases
// index into it or shorten it.
std::string wrong_token(std::mt19937_64& random, const std::string& token) {
  std::string wrong = token;
  switch (random() % 6) {
    case 0: return "";
    case 1: wrong[random() % wrong.size()] ^= 1; return wrong;
    case 2: return wrong.substr(0, wrong.size() - 1);
    case 3: return wrong + "0";
    // A token without lower-case letters would come out of this unchanged and still be valid,
    // hence the "x".
    case 4: for (char& c : wrong) c = static_cast<char>(std::toupper(c)); return wrong == token ? "x" : wrong;
    default: return "%" + wrong;
  }
}

// Of ten requests, on average one has a wrong or missing token, one a misplaced token, one is
// OPTIONS, one HEAD and six are plain GETs. The verdict travels with the request so that
// check_answer needs no knowledge of how it was made.
Request random_request(std::mt19937_64& random, const Scene& scene) {
  const auto& [path, expect] = scene.paths[random() % scene.paths.size()];
  const std::string range = random_range(random, scene.video.size());
  const auto kind = random() % 10;
  if (kind == 0) {  // a wrong or missing token
    const std::string target = random() % 3 ? "/stream?path=" + path + "&token=" + wrong_token(random, scene.token)
                                            : "/stream?path=" + path;
    return {random() % 4 ? "GET" : "OPTIONS", target, range, Expect::forbidden};
  }
  if (kind == 1) {  // a token placed where it does not count
    return {"GET", "/stream?path=" + scene.token + "&token=" + wrong_token(random, scene.token), range,
            Expect::forbidden};
  }
  const std::string target = "/stream?path=" + path + "&token=" + scene.token;
  // The path's own verdict is dropped on purpose: with a valid token, OPTIONS must give 200 and an
  // empty body even when the path names another file.
  if (kind == 2) return {"OPTIONS", target, range, Expect::current};
  if (kind == 3) return {"HEAD", target, range, expect};
  return {"GET", target, range, expect};
}

// The fault in an answer to a request, or "" when it is right.
std::string check_answer(const Request& request, const HttpAnswer& answer, const Scene& scene) {
  // Checked before the status, so 403, 404 and 416 answers must carry these headers too, each
  // exactly once.
  const std::vector<std::pair<std::string, std::string>> access_control = {
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Methods", "GET, OPTIONS"},
      {"Access-Control-Allow-Headers", "Range, Content-Type"},
  };
  for (const auto& [name, value] : access_control) {
    if (answer.header_count(name) != 1 || answer.header(name) != value) return "missing or wrong " + name;
  }
  if (request.expect == Expect::forbidden) {
    if (answer.status != 403 || (request.method == "GET" && answer.body != "Forbidden")) return "not 403";
    return "";
  }
  if (request.method == "OPTIONS") return answer.status == 200 && answer.body.empty() ? "" : "OPTIONS not 200";
  // Reached by not_found, either and current alike; only current makes a 404 wrong. A HEAD answer
  // has no body to compare.
  if (answer.status == 404) {
    if (request.expect == Expect::current) return "404 for the current video";
    return request.method == "HEAD" || answer.body == "File not found" ? "" : "404 with another body";
  }
  if (request.expect == Expect::not_found) return "status " + std::to_string(answer.status) + " instead of 404";

  // The current video: the answer must be what the Range header asks.
  const std::uint64_t size = scene.video.size();
  // The expected ranges come from decide_byte_ranges, so this test checks that the wire agrees
  // with that decision, not the decision itself.
  const RangeDecision decision =
      request.range.empty() ? RangeDecision{} : decide_byte_ranges(request.range, size);
  const bool head = request.method == "HEAD";
  const auto content_length = answer.header("Content-Length");
  if (!content_length) return "no Content-Length";
  // For HEAD the header gives the length a GET would have, while the body is empty, so the two are
  // not compared.
  if (!head && *content_length != std::to_string(answer.body.size())) return "Content-Length is not the body size";
  switch (decision.answer) {
    case RangeAnswer::whole:
      if (answer.status != 200) return "status " + std::to_string(answer.status) + " instead of 200";
      if (*content_length != std::to_string(size)) return "whole file of the wrong size";
      if (!head && answer.body != scene.video) return "whole body is not the current video";
      return "";
    case RangeAnswer::unsatisfiable:
      if (answer.status != 416) return "status " + std::to_string(answer.status) + " instead of 416";
      return answer.header("Content-Range") == unsatisfied_content_range_value(size) ? "" : "bad 416 Content-Range";
    case RangeAnswer::partial:
      break;
  }
  if (answer.status != 206) return "status " + std::to_string(answer.status) + " instead of 206";
  if (decision.ranges.size() == 1) {
    const ByteRange& range = decision.ranges.front();
    if (answer.header("Content-Range") != content_range_value(range, size)) return "wrong Content-Range";
    if (*content_length != std::to_string(range.length)) return "wrong Content-Length";
    // Compares the whole body with the slice of the video, so a body that is too long or too short
    // fails as well. range.first must not exceed the video's size, or compare throws.
    if (!head && answer.body.compare(0, std::string::npos, scene.video, range.first, range.length) != 0) {
      return "range body is not the current video's bytes";
    }
    return "";
  }
  if (head) return "";
  const std::string type = answer.header("Content-Type").value_or("");
  const std::string prefix = "multipart/byteranges; boundary=";
  if (!type.starts_with(prefix)) return "multipart answer without its content type";
  const auto parts = parse_byteranges_body(answer.body, type.substr(prefix.size()));
  if (!parts || parts->size() != decision.ranges.size()) return "malformed multipart body";
  // Parts must come in the order of the decided ranges, since they are matched by index.
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const ByteRange& range = decision.ranges[i];
    if ((*parts)[i].content_range != content_range_value(range, size)) return "wrong part Content-Range";
    if ((*parts)[i].bytes.compare(0, std::string::npos, scene.video, range.first, range.length) != 0) {
      return "part body is not the current video's bytes";
    }
  }
  return "";
}

// Shared by the client threads: the counters are atomic, and the mutex guards only `faults`.
struct Totals {
  std::atomic<std::uint64_t> requests = 0, forbidden = 0, not_found = 0, served = 0, aborted = 0, bytes = 0,
                             reconnected = 0;
  std::mutex mutex;
  std::vector<std::string> faults;  // the first few

  void fault(const std::string& text) {
    const std::lock_guard lock(mutex);
    // Capped at 20, so fault_count tells whether something failed, not how often.
    if (faults.size() < 20) faults.push_back(text);
  }
  std::size_t fault_count() {
    const std::lock_guard lock(mutex);
    return faults.size();
  }
};

// One client's loop. It ends at the deadline or once any client has recorded a fault. The seed
// depends only on the index, so clients differ from each other but draw the same sequence in each
// run.
void run_client(int index, const Scene& scene, int port, std::chrono::steady_clock::time_point deadline,
                Totals& totals) {
  std::mt19937_64 random(static_cast<std::uint64_t>(index) * 1000003 + 17);
  std::unique_ptr<LoopbackConnection> connection;
  while (std::chrono::steady_clock::now() < deadline && totals.fault_count() == 0) {
    if (random() % 25 == 0) {
      // A player seeking away: read a little of an answer and hang up.
      LoopbackConnection dropped(port);
      // Without a path the current video is due. The start is below 1000000 and at most 200000
      // bytes are read, well inside the 3145745, so 206 is the only right status.
      const auto result = dropped.fetch_and_abort("/stream?token=" + scene.token,
                                                  {"Range: bytes=" + std::to_string(random() % 1000000) + "-"},
                                                  1 + random() % 200000);
      if (!result || result->first != 206) totals.fault("dropped request: " + (result ? "status " + std::to_string(result->first) : result.error()));
      ++totals.aborted;
      continue;
    }
    if (!connection || !connection->connected()) connection = std::make_unique<LoopbackConnection>(port);
    const Request request = random_request(random, scene);
    std::vector<std::string> headers;
    if (!request.range.empty()) headers.push_back("Range: " + request.range);
    auto answer = connection->exchange(request.method, request.target, headers);
    if (!answer && answer.error() == closed_before_answer && connection->exchanges() > 1) {
      // The server closed the kept-alive connection as idle (this thread may
      // have waited long for a core) before the request came: not a fault.
      // A client asks again on a new connection, as browsers do.
      ++totals.reconnected;
      connection = std::make_unique<LoopbackConnection>(port);
      answer = connection->exchange(request.method, request.target, headers);
    }
    ++totals.requests;
    // Also catches a failed second try, which is not repeated. Dropping the connection makes the
    // next round open a fresh one.
    if (!answer) {
      totals.fault(request.method + " " + request.target.substr(0, 120) + ": " + answer.error());
      connection.reset();
      continue;
    }
    const std::string fault = check_answer(request, *answer, scene);
    if (!fault.empty()) {
      totals.fault(request.method + " " + request.target.substr(0, 120) + " [" + request.range.substr(0, 60) +
                   "]: " + fault);
    }
    if (answer->status == 403) ++totals.forbidden;
    if (answer->status == 404) ++totals.not_found;
    // Includes OPTIONS answers. A 416 is counted only in `requests`, so the three counters need
    // not add up to it.
    if (answer->status == 200 || answer->status == 206) ++totals.served;
    totals.bytes += answer->body.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  int clients = 16;
  // Options are read in pairs; an unknown pair is skipped and a single argument left at the end is
  // ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--seconds") seconds = std::stod(argv[i + 1]);
    else if (option == "--clients") clients = std::stoi(argv[i + 1]);
  }

  const fs::path saved_directory = fs::current_path();
  const Scene scene = make_scene();
  Totals totals;
  const auto began = std::chrono::steady_clock::now();
  {
    // The callback refers to `scene`, which therefore has to outlive the server. The enclosing
    // block ends the server before the files are deleted.
    LoopbackStreamServer server([&scene] { return std::optional<std::string>(scene.video_path.string()); },
                                scene.token);
    const auto deadline = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      // std::thread copies its arguments unless wrapped; Totals holds atomics and a mutex and
      // cannot be copied.
      threads.emplace_back(run_client, c, std::cref(scene), server.port(), deadline, std::ref(totals));
    }
    for (auto& thread : threads) thread.join();

    // The server still answers after the load.
    const auto after = http_exchange(server.port(), "GET", "/stream?token=" + scene.token, {"Range: bytes=0-9"});
    if (!after || after->status != 206 || after->body != scene.video.substr(0, 10)) {
      totals.fault("the server does not answer after the load");
    }
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // Leave the temporary tree before deleting it, as the working directory lies inside.
  fs::current_path(saved_directory);
  fs::remove_all(scene.root);

  std::printf("%d clients, %.1f s: %llu requests (%llu served, %llu 404, %llu 403), %llu dropped mid-answer, "
              "%.1f MB of bodies, %zu hostile or odd path values, %llu asked again after an idle close\n",
              clients, elapsed, static_cast<unsigned long long>(totals.requests.load()),
              static_cast<unsigned long long>(totals.served.load()),
              static_cast<unsigned long long>(totals.not_found.load()),
              static_cast<unsigned long long>(totals.forbidden.load()),
              static_cast<unsigned long long>(totals.aborted.load()), static_cast<double>(totals.bytes) / 1e6,
              scene.paths.size(), static_cast<unsigned long long>(totals.reconnected.load()));
  for (const std::string& fault : totals.faults) std::printf("FAULT: %s\n", fault.c_str());
  // A run that never saw a served, a 404 and a 403 answer has not tested enough to pass, so a very
  // short run can fail without a FAULT line.
  if (!totals.faults.empty() || totals.served == 0 || totals.not_found == 0 || totals.forbidden == 0) {
    std::printf("load test FAILED\n");
    return 1;
  }
  std::printf("load test passed: no fault, no byte of another file\n");
  return 0;
}
