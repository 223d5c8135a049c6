#pragma once

// What the bridge's tests share: dialogs that answer as a test says, replies
// read as the page reads them, and the stream's values set for a test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <algorithm>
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

// The messages that calls post, from any thread. Declared before the bridge
// that posts to it, so that the bridge (and its decode) goes first.
class PostedMessages {
 public:
  using Reply = ApiBridge::Reply;

  ApiBridge::MessageSink sink() {
    return [this](const Reply& message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
      changed_.notify_all();
    };
  }

  std::vector<Reply> all() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  // The first message that matches, once it has come; fails the test when
  // none comes within a limit far beyond what the work needs.
  Reply wait_for(const std::function<bool(const Reply&)>& matches) {
    std::unique_lock lock(mutex_);
    const auto found = [&] { return std::ranges::find_if(messages_, matches); };
    if (!changed_.wait_for(lock, std::chrono::seconds(120), [&] { return found() != messages_.end(); })) {
      ADD_FAILURE() << "no such message came";
      return Reply();
    }
    return *found();
  }

  Reply wait_for(const std::string& type, std::uint64_t generation) {
    return wait_for([&](const Reply& message) {
      return message.value("type", "") == type && message.value("generation", std::uint64_t{0}) == generation;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Reply> messages_;  // guarded by mutex_
};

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
