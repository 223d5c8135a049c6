/*
 * Checks decide_navigation first against a table of targets with one fixed page, then with no page
 * at all. The table covers the three verdicts, and each row names its target in a failure's trace.
 */
#include "app/navigation_rules.h"

#include <gtest/gtest.h>

namespace {

constexpr char kPage[] = "file:///opt/mirelka/html/index.html";

TEST(Navigation, TheWindowStaysOnOurPage) {
  struct Case {
    const char* target;
    bool user_gesture;
    NavigationVerdict expected;
  };
  // The https address stands here twice with only the gesture changed, which shows that the
  // gesture alone decides between the browser and refusal.
  const std::vector<Case> cases = {
      {kPage, false, NavigationVerdict::allow},                                    // the first load, a reload
      {"file:///opt/mirelka/html/index.html#cue-4", true, NavigationVerdict::allow},
      {"about:blank", false, NavigationVerdict::allow},                           // frames of our own
      {"about:srcdoc", false, NavigationVerdict::allow},
      {"file:///home/user/dropped.mp4", true, NavigationVerdict::refuse},         // a dropped file
      {"file:///opt/mirelka/html/other.html", false, NavigationVerdict::refuse},
      {"https://example.org/help", true, NavigationVerdict::open_in_browser},     // a link the user clicked
      {"HTTP://example.org/", true, NavigationVerdict::open_in_browser},
      {"https://example.org/help", false, NavigationVerdict::refuse},             // a script's redirect
      {"javascript:alert(1)", true, NavigationVerdict::refuse},
      {"data:text/html,hi", true, NavigationVerdict::refuse},
      {"", false, NavigationVerdict::refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(decide_navigation(c.target, kPage, c.user_gesture), c.expected);
  }
}

TEST(Navigation, WithoutAPageNothingCountsAsIt) {
  // Both strings are empty and so compare equal; just the check for an empty page_url keeps the
  // answer from being allow.
  EXPECT_EQ(decide_navigation("", "", false), NavigationVerdict::refuse);
}

}  // namespace
