#include "bridge/user_files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <expected>
#include <system_error>
#include <vector>

#include "bridge/payload.h"
#include "bridge/subtitle_files.h"
#include "bridge/text.h"
#include "common/files.h"
#include "common/sha256.h"

namespace {

namespace fs = std::filesystem;
using Reply = nlohmann::ordered_json;


Reply failure(const std::string& description) { return {{"success", false}, {"error", description}}; }

// ---------------------------------------------------------------- folders

bool is_absolute(const char* value) { return value != nullptr && value[0] == '/'; }

fs::path home_folder() {
  const char* home = std::getenv("HOME");
  if (is_absolute(home)) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      is_absolute(found->pw_dir)) {
    return found->pw_dir;
  }
  return {};
}

// An XDG base folder: the variable when it holds an absolute path, else the
// fallback inside the home folder (the XDG rules ignore relative paths).
fs::path base_folder(const char* variable, const char* inside_home) {
  const char* value = std::getenv(variable);
  if (is_absolute(value)) return value;
  const fs::path home = home_folder();
  return home.empty() ? fs::path() : home / inside_home;
}

// Creates the folder and any missing folder above it, each with mode 0700
// (less what the umask takes away): drafts and settings are the user's own
// work. Folders that are there already keep their modes.
std::expected<void, std::string> make_private_folders(const fs::path& folder) {
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    struct stat status {};
    if (::stat(partial.c_str(), &status) == 0) {
      if (S_ISDIR(status.st_mode)) continue;
      return std::unexpected("フォルダーを作れません: " + partial.string() + " (" + system_message(ENOTDIR) + ")");
    }
    int error = errno;
    // Another call may create the same folder at the same moment.
    if (error == ENOENT && (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST)) continue;
    if (error == ENOENT) error = errno;
    return std::unexpected("フォルダーを作れません: " + partial.string() + " (" + system_message(error) + ")");
  }
  return {};
}

// ---------------------------------------------------------------- names

// Bytes of the name that go into the draft's name; with the dot, the 16 hex
// digits and ".vtt" the name stays far below the 255 bytes a name may have,
// and the temporary file of write_file_atomically fits beside it.
constexpr std::size_t kLongestNamePart = 80;

// The length of the UTF-8 character that starts at text[at], or 0 when the
// bytes there are not one.
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80   ? 1
                             : lead < 0xC2 ? 0  // a continuation byte or an overlong form
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4
                                           : 0;
  if (length == 0 || at + length > text.size()) return 0;
  return is_valid_utf8(text.substr(at, length)) ? length : 0;
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, "\xC2\x80".."\xC2\x9F").
bool is_control(std::string_view character) {
  const auto first = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return first < 0x20 || first == 0x7F;
  return character.size() == 2 && first == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

// The first 16 hex digits of the path's SHA-256.
std::string path_digest(std::string_view path) { return sha256_hex(path).substr(0, 16); }

// ---------------------------------------------------------------- calls

// A member the call cannot do without: missing or null fails, as does
// anything but text.
std::expected<std::string, std::string> required_text(const nlohmann::json& object, std::string_view key) {
  const auto member = object.find(key);
  if (member == object.end() || member->is_null()) {
    return std::unexpected(std::string(key) + " が指定されていません。");
  }
  return read_text(object, key);
}

// The draft of a video, or why there can be none.
std::expected<fs::path, std::string> draft_path(const fs::path& drafts, const std::string& video_path) {
  // A relative folder would put drafts wherever the program was started.
  if (!drafts.is_absolute()) return std::unexpected(std::string("下書きを置くフォルダーがわかりません。"));
  if (video_path.empty()) return std::unexpected(std::string("動画ファイルのパス (video_path) が空です。"));
  return drafts / draft_file_name(video_path);
}

double modified_seconds(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0.0;
  return static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
}

// Writes the text atomically, creating the folders above the file first.
// what: what is being saved, for the description of a folder that cannot be
// made (a failed write names the file itself).
std::expected<void, std::string> write_private_file(const fs::path& path, std::string_view content,
                                                    std::string_view what) {
  if (auto made = make_private_folders(path.parent_path()); !made) {
    return std::unexpected(std::string(what) + "を保存できません。" + made.error());
  }
  return write_file_atomically(path.string(), content);
}

}  // namespace

UserFolders default_user_folders() {
  UserFolders folders;
  if (const fs::path state = base_folder("XDG_STATE_HOME", ".local/state"); !state.empty()) {
    folders.drafts = state / "mirelka" / "drafts";
  }
  if (const fs::path config = base_folder("XDG_CONFIG_HOME", ".config"); !config.empty()) {
    folders.settings_file = config / "mirelka" / "settings.json";
  }
  return folders;
}

std::string draft_file_name(std::string_view video_path) {
  const auto slash = video_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? video_path : video_path.substr(slash + 1);
  std::string kept;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = character_length(name, at);
    const std::size_t taken = length == 0 ? 1 : length;
    const std::string_view character = name.substr(at, taken);
    const std::string_view piece = length == 0 || is_control(character) ? "_" : character;
    if (kept.size() + piece.size() > kLongestNamePart) break;
    kept += piece;
    at += taken;
  }
  return kept + "." + path_digest(video_path) + ".vtt";
}

Reply save_draft_file(const fs::path& drafts, const nlohmann::json& payload) {
  const auto object = parse_payload(payload);
  if (!object) return failure(object.error());
  // Both members are read before anything is written. A missing content is
  // refused rather than saved as an empty draft over the real one.
  const auto video_path = required_text(*object, "video_path");
  if (!video_path) return failure(video_path.error());
  const auto content = required_text(*object, "content");
  if (!content) return failure(content.error());
  const auto path = draft_path(drafts, *video_path);
  if (!path) return failure(path.error());
  if (auto written = write_private_file(*path, *content, "下書き"); !written) return failure(written.error());
  return {{"success", true}, {"draft_path", path->string()}};
}

Reply load_draft_file(const fs::path& drafts, const std::string& video_path) {
  const auto path = draft_path(drafts, video_path);
  if (!path) return failure(path.error());
  auto content = read_whole_file(path->string());
  if (!content && content.error().error != ENOENT) {
    return failure("下書きを読めません: " + content.error().description);
  }
  const bool exists = content.has_value();
  return {{"success", true},
          {"exists", exists},
          {"content", exists ? std::move(*content) : std::string()},
          {"draft_path", path->string()},
          {"modified", exists ? modified_seconds(*path) : 0.0}};
}

Reply discard_draft_file(const fs::path& drafts, const std::string& video_path) {
  const auto path = draft_path(drafts, video_path);
  if (!path) return failure(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    return failure("下書きを削除できません: " + path->string() + " (" + system_message(error) + ")");
  }
  return {{"success", true}};
}

Reply load_settings_file(const fs::path& settings_file) {
  if (!settings_file.is_absolute()) return failure("設定ファイルの場所がわかりません。");
  auto content = read_whole_file(settings_file.string());
  if (!content && content.error().error != ENOENT) {
    return failure("設定を読めません: " + content.error().description);
  }
  return {{"success", true}, {"content", content ? std::move(*content) : std::string()}};
}

Reply save_settings_file(const fs::path& settings_file, const nlohmann::json& payload) {
  const auto object = parse_payload(payload);
  if (!object) return failure(object.error());
  // As with drafts, a missing content never empties the saved settings.
  const auto content = required_text(*object, "content");
  if (!content) return failure(content.error());
  if (!settings_file.is_absolute()) return failure("設定ファイルの場所がわかりません。");
  if (auto written = write_private_file(settings_file, *content, "設定"); !written) {
    return failure(written.error());
  }
  return {{"success", true}};
}
