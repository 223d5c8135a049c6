/*
 * Makes text of path bytes for the page without touching the path itself. display_path splits at
 * the slashes and sends each component through readable_component, and with_paths_shown uses the
 * result to replace raw paths inside a message.
 */
#include "bridge/page_paths.h"

#include <glib.h>

#include <memory>

#include "bridge/text.h"

namespace {

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

std::string readable_component(const std::string& component) {
  // Checked first, because valid UTF-8 bytes can often be decoded as CP932 too, into the wrong
  // characters.
  if (is_valid_utf8(component)) return component;
  gsize written = 0;
  GText decoded(g_convert(component.data(), static_cast<gssize>(component.size()), "UTF-8", "CP932", nullptr,
                          &written, nullptr));
  if (decoded) return std::string(decoded.get(), written);
  GText repaired(g_utf8_make_valid(component.data(), static_cast<gssize>(component.size())));
  return repaired ? std::string(repaired.get()) : std::string();
}

}  // namespace

std::string display_path(const std::string& path) {
  if (is_valid_utf8(path)) return path;
  std::string shown;
  std::size_t begin = 0;
  for (;;) {
    // Splitting before decoding is sound, since the byte of '/' is never the second byte of a
    // CP932 character.
    const auto slash = path.find('/', begin);
    shown += readable_component(path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin));
    if (slash == std::string::npos) break;
    shown += '/';
    begin = slash + 1;
  }
  return shown;
}

std::string with_paths_shown(std::string text, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    const std::string shown = display_path(path);
    if (path.empty() || shown == path) continue;
    // The search resumes after the inserted text, so a replacement is not itself searched again.
    for (auto at = text.find(path); at != std::string::npos; at = text.find(path, at + shown.size())) {
      text.replace(at, path.size(), shown);
    }
  }
  return text;
}

bool holds_replacement_character(const std::string& text) { return text.find("\xEF\xBF\xBD") != std::string::npos; }
