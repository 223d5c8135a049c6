/*
 * Settles a navigation by ordered checks in which the first match wins: the loaded page, an empty
 * frame, a web link followed by a user gesture, and refusal for whatever is left.
 */
#include "app/navigation_rules.h"

namespace {

std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

NavigationVerdict decide_navigation(std::string_view target, std::string_view page_url, bool user_gesture) {
  // Without the empty test, an empty target would equal an empty page_url and be allowed.
  if (!page_url.empty() && without_fragment(target) == without_fragment(page_url)) {
    return NavigationVerdict::allow;
  }
  // Frames the page makes for itself start out empty or from inline markup.
  if (target == "about:blank" || target == "about:srcdoc") return NavigationVerdict::allow;
  if (user_gesture && (starts_with_ignoring_case(target, "https://") || starts_with_ignoring_case(target, "http://"))) {
    return NavigationVerdict::open_in_browser;
  }
  return NavigationVerdict::refuse;
}
