// The stream endpoint fed by the real bridge: the current video changes
// while clients stream.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bridge/api_bridge.h"
#include "stream/loopback_http.h"
#include "stream/loopback_server.h"
#include "stream/stream_access.h"
#include "stream/stream_test_files.h"
#include "tests/support.h"

namespace {

using test_support::ScratchDir;

constexpr char token[] = "ffeeddccbbaa99887766554433221100";

class StreamFromBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    first_path_ = dir_.file("first 一.mp4");
    second_path_ = dir_.file("second 二.webm");
    first_ = patterned_bytes(300'000, 11);
    second_ = patterned_bytes(200'000, 12);
    test_support::write_file(first_path_, first_);
    test_support::write_file(second_path_, second_);
    bridge_.set_current_video_path(first_path_);
  }

  static std::string target_for(const std::string& path) {
    return "/stream?path=" + percent_encode_path(path) + "&token=" + token;
  }

  ScratchDir dir_;
  std::string first_path_, second_path_;
  std::string first_, second_;
  ApiBridge bridge_;
  LoopbackStreamServer server_{[this] { return bridge_.current_video_path(); }, token};
};

TEST_F(StreamFromBridge, NoCurrentVideoInTheBridge) {
  bridge_.set_current_video_path(std::nullopt);
  const auto answer = http_exchange(server_.port(), "GET", std::string("/stream?token=") + token);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(answer->body, "File not found");
}

TEST_F(StreamFromBridge, AfterTheVideoIsReplacedTheNextRequestServesTheNewOne) {
  httplib::Client client("127.0.0.1", server_.port());
  client.set_keep_alive(true);
  const auto before = client.Get(target_for(first_path_), {{"Range", "bytes=0-1023"}});
  ASSERT_TRUE(before) << httplib::to_string(before.error());
  EXPECT_EQ(before->status, 206);
  EXPECT_TRUE(before->body == first_.substr(0, 1024));

  bridge_.set_current_video_path(second_path_);

  const auto new_url = client.Get(target_for(second_path_), {{"Range", "bytes=0-1023"}});
  ASSERT_TRUE(new_url) << httplib::to_string(new_url.error());
  EXPECT_EQ(new_url->status, 206);
  EXPECT_EQ(new_url->get_header_value("Content-Type"), "video/webm");
  EXPECT_EQ(new_url->get_header_value("Content-Range"), "bytes 0-1023/200000");
  EXPECT_TRUE(new_url->body == second_.substr(0, 1024));

  const auto no_path = client.Get(std::string("/stream?token=") + token);
  ASSERT_TRUE(no_path) << httplib::to_string(no_path.error());
  EXPECT_EQ(no_path->status, 200);
  EXPECT_TRUE(no_path->body == second_);

  // The old URL names a file that is no longer the current video.
  const auto old_url = client.Get(target_for(first_path_), {{"Range", "bytes=0-1023"}});
  ASSERT_TRUE(old_url) << httplib::to_string(old_url.error());
  EXPECT_EQ(old_url->status, 404);
  EXPECT_EQ(old_url->body, "File not found");
}

TEST_F(StreamFromBridge, AFileReplacedOnDiskMidRequestIsServedAsOpened) {
  // Large enough that the answer is still being sent when the file changes.
  const std::string big = patterned_bytes(16 * 1024 * 1024, 13);
  test_support::write_file(first_path_, big);
  const std::string replacement_path = dir_.file("replacement.tmp");
  test_support::write_file(replacement_path, patterned_bytes(16 * 1024 * 1024, 14));

  httplib::Client client("127.0.0.1", server_.port());
  std::string body;
  bool replaced = false;
  const auto result = client.Get(target_for(first_path_), [&](const char* data, std::size_t length) {
    body.append(data, length);
    if (!replaced) {
      std::filesystem::rename(replacement_path, first_path_);
      replaced = true;
    }
    return true;
  });
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(body.size(), big.size());
  EXPECT_TRUE(body == big) << "the body mixes the old file with the new one";
}

TEST_F(StreamFromBridge, ReplacingTheVideoWhileClientsStream) {
  std::atomic<bool> done = false;
  std::atomic<int> switches = 0;
  std::thread switcher([&] {
    while (!done) {
      bridge_.set_current_video_path(switches % 2 ? first_path_ : second_path_);
      ++switches;
    }
  });

  constexpr int clients = 4;
  constexpr int requests_each = 60;
  std::atomic<int> first_seen = 0, second_seen = 0;
  std::vector<std::string> faults(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", server_.port());
      client.set_keep_alive(true);
      for (int i = 0; i < requests_each && faults[c].empty(); ++i) {
        // Whole files, and the same range of whichever file is current.
        const bool ranged = i % 2 == 1;
        httplib::Headers headers;
        if (ranged) headers.emplace("Range", "bytes=1000-150999");
        const auto result = client.Get(std::string("/stream?token=") + token, headers);
        if (!result) {
          faults[c] = "request failed: " + httplib::to_string(result.error());
        } else if (result->status != (ranged ? 206 : 200)) {
          faults[c] = "status " + std::to_string(result->status) + ": " + result->body.substr(0, 40);
        } else if (result->body == (ranged ? first_.substr(1000, 150000) : first_)) {
          ++first_seen;
        } else if (result->body == (ranged ? second_.substr(1000, 150000) : second_)) {
          ++second_seen;
        } else {
          faults[c] = "a body that is neither file (" + std::to_string(result->body.size()) + " bytes)";
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  done = true;
  switcher.join();

  for (int c = 0; c < clients; ++c) EXPECT_EQ(faults[c], "") << "client " << c;
  EXPECT_EQ(first_seen + second_seen, clients * requests_each);
  EXPECT_GT(switches, 100);
}

}  // namespace
