// "/waveform" while the signal is still decoded into: only what is recorded
// as readable is served, with how much that is and whether more will come.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "stream/stream_endpoint.h"
#include "tests/http/loopback_http.h"
#include "tests/http/loopback_server.h"
#include "tests/http/patterned_bytes.h"
#include "tests/support.h"

namespace {

using test_support::ScratchDir;

// Given to the server and put into each query by get(), so the cases here differ only in what
// follows it.
constexpr char token[] = "00112233445566778899aabbccddeeff";

// Runs a real loopback server over a table of signals that a test can change between requests, as
// a running decode would. Each file on disk is longer than its recorded amount, so an answer that
// ignored the record would show bytes it must not.
class WaveformRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    raw_ = patterned_bytes(5'001, 1);  // more than recorded, and an odd byte at its end
    // 800 bytes are written but 400 recorded; level 2 below has 12 and 8. Level 1 is listed with
    // an empty path, which keeps level 2 at index 2.
    level0_ = patterned_bytes(800, 2);
    level2_ = patterned_bytes(12, 3);
    test_support::write_file(dir_.file("s.raw"), raw_);
    test_support::write_file(dir_.file("s.level0"), level0_);
    test_support::write_file(dir_.file("s.level2"), level2_);
    set(5, DecodedSignal{.raw = {dir_.file("s.raw"), 1'000},
                         .levels = {{dir_.file("s.level0"), 400}, {"", std::nullopt}, {dir_.file("s.level2"), 8}},
                         .ended = false});
    set(6, DecodedSignal{.raw = {"", std::nullopt}, .levels = {}, .ended = true});  // no sound
  }

  // Replaces the generation's whole entry under the lock, so a request sees either the old signal
  // or the new one, not a mix of amounts and flags.
  void set(std::uint64_t generation, DecodedSignal signal) {
    std::lock_guard lock(mutex_);
    signals_[generation] = std::move(signal);
  }

  // Sends one request with the token already in the query; `query` therefore starts with "&". When
  // the exchange fails, the failure is recorded and an empty answer returned, so the caller's
  // checks go on without reading a missing value.
  HttpAnswer get(const std::string& query, std::vector<std::string> headers = {}, const std::string& method = "GET") {
    auto answer = http_exchange(server_.port(), method, std::string("/waveform?token=") + token + query,
                                std::move(headers));
    if (!answer) ADD_FAILURE() << query << ": " << answer.error();
    return answer.value_or(HttpAnswer{});
  }

  ScratchDir dir_;
  std::string raw_, level0_, level2_;
  std::mutex mutex_;
  std::map<std::uint64_t, DecodedSignal> signals_;  // guarded by mutex_
  // Declared last, so it is built after the mutex and the table that its callback uses and is
  // destroyed before them. It is already there when SetUp fills the table.
  LoopbackStreamServer server_{MediaSources{.current_video = {},
                                            .kept_signal = [this](std::uint64_t generation)
                                                -> std::optional<DecodedSignal> {
                                              // The callback may run on a server thread while the
                                              // test calls set(). It returns a copy of the entry,
                                              // so nothing refers into the table once the lock is
                                              // released.
                                              std::lock_guard lock(mutex_);
                                              const auto found = signals_.find(generation);
                                              if (found == signals_.end()) return std::nullopt;
                                              return found->second;
                                            },
                                            .is_chosen_music = {}},
                               token};
};

TEST_F(WaveformRoute, ServesOnlyWhatIsDecodedWithItsAmount) {
  struct Case {
    std::string query;
    std::vector<std::string> headers;
    int status;
    std::string body;
    std::optional<std::string> content_range;
    std::optional<std::string> decoded_bytes;  // X-Decoded-Bytes
    std::optional<std::string> complete;       // X-Decode-Complete
  };
  // Ranges are measured against the recorded 1000 bytes, not the 5001 on disk. "900-4999" is cut
  // to 900-999, which is 100 bytes; "-10" counts back from the recorded end and gives 990-999; a
  // start at 1000 has nothing to serve and gives 416. A level that is absent or badly written,
  // such as "01", gives 404. Generation 6 has no sound, so its samples and its levels are empty
  // answers with status 200, not 404.
  const std::vector<Case> cases = {
      {"&v=5", {}, 200, raw_.substr(0, 1000), std::nullopt, "1000", "0"},
      {"&v=5", {"Range: bytes=500-"}, 206, raw_.substr(500, 500), "bytes 500-999/1000", "1000", "0"},
      {"&v=5", {"Range: bytes=900-4999"}, 206, raw_.substr(900, 100), "bytes 900-999/1000", "1000", "0"},
      {"&v=5", {"Range: bytes=-10"}, 206, raw_.substr(990, 10), "bytes 990-999/1000", "1000", "0"},
      {"&v=5", {"Range: bytes=1000-1999"}, 416, "", "bytes */1000", "1000", "0"},
      {"&v=5&level=0", {}, 200, level0_.substr(0, 400), std::nullopt, "400", "0"},
      {"&v=5&level=0", {"Range: bytes=396-"}, 206, level0_.substr(396, 4), "bytes 396-399/400", "400", "0"},
      {"&v=5&level=0", {"Range: bytes=400-"}, 416, "", "bytes */400", "400", "0"},
      {"&v=5&level=2", {}, 200, level2_.substr(0, 8), std::nullopt, "8", "0"},
      {"&v=5&level=1", {}, 404, "Not found", std::nullopt, std::nullopt, std::nullopt},  // not there
      {"&v=5&level=3", {}, 404, "Not found", std::nullopt, std::nullopt, std::nullopt},
      {"&v=5&level=", {}, 404, "Not found", std::nullopt, std::nullopt, std::nullopt},
      {"&v=5&level=01", {}, 404, "Not found", std::nullopt, std::nullopt, std::nullopt},
      {"&v=6", {}, 200, "", std::nullopt, "0", "1"},
      {"&v=6&level=1", {}, 200, "", std::nullopt, "0", "1"},
      {"&v=4", {}, 404, "Not found", std::nullopt, std::nullopt, std::nullopt},  // an earlier generation
      {"&v=4&level=0", {}, 404, "Not found", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Adds the first header to the trace, because many cases share a query and differ only in
    // their range.
    SCOPED_TRACE(c.query + (c.headers.empty() ? "" : " " + c.headers[0]));
    const HttpAnswer answer = get(c.query, c.headers);
    EXPECT_EQ(answer.status, c.status);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not the binary bytes.
    EXPECT_TRUE(answer.body == c.body) << answer.body.size() << " bytes";
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(c.body.size()));
    // Both sides are optional: where a case expects nothing, the header must be absent, not just
    // empty.
    EXPECT_EQ(answer.header("Content-Range"), c.content_range);
    EXPECT_EQ(answer.header("X-Decoded-Bytes"), c.decoded_bytes);
    EXPECT_EQ(answer.header("X-Decode-Complete"), c.complete);
    // Expected on the 404 and 416 answers too, so that a page from another origin can read these
    // headers whatever the status.
    EXPECT_EQ(answer.header("Access-Control-Expose-Headers"),
              "Content-Range, Content-Length, X-Decoded-Bytes, X-Decode-Complete");
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
  }
}

TEST_F(WaveformRoute, GrowsAsTheDecodeRecordsAndNeverPastTheFile) {
  // Records a new state for generation 5 and then asks for it, as a client polling during a decode
  // would. The file itself does not change; only the recorded amount and the flag do.
  const auto at = [&](std::optional<std::uint64_t> readable, bool ended) {
    set(5, DecodedSignal{.raw = {dir_.file("s.raw"), readable}, .levels = {}, .ended = ended});
    return get("&v=5");
  };
  struct Case {
    std::optional<std::uint64_t> readable;
    bool ended;
    std::size_t served;
    std::string complete;
  };
  // A recorded 0 is a valid empty answer, not a missing signal. For 9000 the file's 5001 bytes are
  // the limit, and the odd last byte is left out, which gives 5000. With no recorded amount the
  // file is served as it is, odd byte included. The complete flag follows `ended` and not the
  // amount: 4000 of 5001 bytes still counts as complete.
  const std::vector<Case> cases = {
      {0, false, 0, "0"},
      {2'000, false, 2'000, "0"},
      {4'000, true, 4'000, "1"},
      {9'000, false, 5'000, "0"},      // recorded beyond the file: whole samples of what is there
      {std::nullopt, true, 5'001, "1"},  // kept whole: the file as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readable.value_or(0));
    const HttpAnswer answer = at(c.readable, c.ended);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body == raw_.substr(0, c.served));
    // The header tells what was really served, so the case recorded as 9000 must say 5000.
    EXPECT_EQ(answer.header("X-Decoded-Bytes"), std::to_string(c.served));
    EXPECT_EQ(answer.header("X-Decode-Complete"), c.complete);
  }
  // HEAD tells the same without the bytes.
  set(5, DecodedSignal{.raw = {dir_.file("s.raw"), 2'000}, .levels = {}, .ended = false});
  // Generation 5 is set again first, because the loop left it without a recorded amount.
  const HttpAnswer head = get("&v=5", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  // The length a GET would have, although no body follows.
  EXPECT_EQ(head.header("Content-Length"), "2000");
  EXPECT_EQ(head.header("X-Decoded-Bytes"), "2000");
  EXPECT_EQ(head.body, "");
}

}  // namespace
