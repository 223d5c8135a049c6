#pragma once

#include <string_view>

// What the window does with a navigation the page (or a drop, or a link)
// asks for: the window shows our page and nothing else.
enum class NavigationVerdict {
  allow,            // our page itself (a reload, a fragment) or an empty frame
  open_in_browser,  // a web link the user followed: the system browser shows it
  refuse,           // anything else, a dropped file included
};

// `target` is the URL asked for, `page_url` the page the window loaded;
// `user_gesture` tells whether the user asked for it (a click).
NavigationVerdict decide_navigation(std::string_view target, std::string_view page_url, bool user_gesture);
