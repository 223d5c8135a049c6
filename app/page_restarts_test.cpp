#include "app/page_restarts.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = PageRestarts::Clock;

// Ends of the page's process at the given seconds, and what the window does
// after each: two reloads within a minute at most, and none after it gave up.
TEST(PageRestarts, ReloadsUntilThePageEndsTooOftenWithinTheMinute) {
  struct Case {
    const char* name;
    std::vector<int> ends;       // seconds since the first start
    std::vector<bool> reloads;   // the answer to each
  };
  const std::vector<Case> cases = {
      {"one crash", {10}, {true}},
      {"a second one soon after", {10, 12}, {true, true}},
      {"a third one at once", {10, 11, 12}, {true, true, false}},
      {"spread over hours", {0, 100, 200, 300, 400}, {true, true, true, true, true}},
      {"the oldest leaves the minute just in time", {0, 30, 60}, {true, true, true}},
      {"the oldest not quite out of the minute", {0, 30, 59}, {true, true, false}},
      {"given up is given up", {0, 1, 2, 500}, {true, true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageRestarts restarts;
    const Clock::time_point start{};
    std::vector<bool> answers;
    for (const int second : c.ends) answers.push_back(restarts.reload_after_end(start + std::chrono::seconds(second)));
    EXPECT_EQ(answers, c.reloads);
  }
}

TEST(PageRestarts, TheMessagesSayWhatHappenedAndWhatBecomesOfTheWork) {
  for (const PageEnd why : {PageEnd::crashed, PageEnd::out_of_memory, PageEnd::terminated}) {
    const std::string reloaded = page_reloaded_notice(why);
    const std::string given_up = page_given_up_message(why);
    EXPECT_NE(reloaded.find("読み込み直しました"), std::string::npos) << reloaded;
    EXPECT_NE(reloaded.find("下書き"), std::string::npos) << reloaded;
    EXPECT_NE(given_up.find("読み込み直すのをやめました"), std::string::npos) << given_up;
    EXPECT_NE(given_up.find("下書き"), std::string::npos) << given_up;
  }
  EXPECT_NE(page_reloaded_notice(PageEnd::out_of_memory).find("メモリー"), std::string::npos);
  EXPECT_NE(page_reloaded_notice(PageEnd::crashed), page_reloaded_notice(PageEnd::terminated));
}

}  // namespace
