#pragma once

#include <chrono>
#include <deque>
#include <string>

// What the window does when the process that runs its page ends unexpectedly
// (a crash, the memory limit, killed): it loads the page again, on the same
// video (the bridge still holds it, and the page offers its draft). A page
// whose process ends again and again within a short while is not loaded
// again for ever: the window then says so and stops.

enum class PageEnd { crashed, out_of_memory, terminated };

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `most_reloads` reloads within any `period`.
  explicit PageRestarts(int most_reloads = 2, Clock::duration period = std::chrono::seconds(60));

  // The page's process has ended at `now`: whether to load the page again.
  // Once it has said no, it says no for good.
  bool reload_after_end(Clock::time_point now);

 private:
  int most_reloads_;
  Clock::duration period_;
  std::deque<Clock::time_point> reloads_;  // within the last period
  bool given_up_ = false;
};

// What the reloaded page tells the user.
std::string page_reloaded_notice(PageEnd why);

// What the window shows when it no longer reloads the page.
std::string page_given_up_message(PageEnd why);
