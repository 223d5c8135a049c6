#pragma once

// What the bridge's tests share: dialogs that answer as a test says, replies
// read as the page reads them, and the stream's values set for a test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/api_bridge.h"
#include "stream/stream_access.h"

namespace bridge_test {

using nlohmann::json;

// The dialogs as the window shell would show them: answer with what the test
// set, and remember what they were given.
class FakeDialogs : public FileDialogs {
 public:
  std::expected<std::vector<std::string>, std::string> answer = std::vector<std::string>{};
  std::expected<std::optional<std::string>, std::string> save_answer = std::optional<std::string>{};
  std::vector<FileFilter> shown_filters;
  std::string suggested_path;
  int opened = 0;
  int saved = 0;

  std::expected<std::vector<std::string>, std::string> open_file(
      const std::vector<FileFilter>& filters) override {
    ++opened;
    shown_filters = filters;
    return answer;
  }

  std::expected<std::optional<std::string>, std::string> save_file(
      const std::string& suggested, const std::vector<FileFilter>& filters) override {
    ++saved;
    suggested_path = suggested;
    shown_filters = filters;
    return save_answer;
  }
};

inline std::vector<std::string> keys_of(const ApiBridge::Reply& reply) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  return keys;
}

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

inline std::string dumped(const ApiBridge::Reply& reply) {
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Captures what a call logs.
template <typename Call>
std::pair<ApiBridge::Reply, std::string> logged(Call call) {
  ::testing::internal::CaptureStdout();
  auto reply = call();
  return {reply, ::testing::internal::GetCapturedStdout()};
}

class StreamValues : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_port_ = SERVER_PORT;
    saved_token_ = STREAM_TOKEN;
    SERVER_PORT = 8080;
    STREAM_TOKEN = "0123abcd";
  }
  void TearDown() override {
    SERVER_PORT = saved_port_;
    STREAM_TOKEN = saved_token_;
  }

 private:
  int saved_port_ = 0;
  std::string saved_token_;
};

}  // namespace bridge_test
