#include "bridge/subtitle_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>
#include <system_error>

#include "bridge/payload.h"
#include "bridge/text.h"
#include "common/log.h"

namespace {

std::string system_message(int error) { return std::system_category().message(error); }

// ---------------------------------------------------------------- reading

// The lines of the text; a line feed, a carriage return and the pair of them
// each end a line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(begin, i - begin));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

constexpr std::string_view arrow = "-->";
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Lines that open a comment, style or region block; such a line never names
// a cue, wherever it stands.
bool opens_non_cue_block(std::string_view line) {
  if (line == "STYLE" || line == "REGION" || line == "NOTE") return true;
  return line.starts_with("NOTE ") || line.starts_with("NOTE\t");
}

bool is_header_line(std::string_view first_line) {
  if (first_line.starts_with(byte_order_mark)) first_line.remove_prefix(byte_order_mark.size());
  return first_line.starts_with("WEBVTT");
}

// The kind of block (lines between blank lines) the previous line belongs to.
enum class Block { none, header, comment, plain };

// The number (from 1) of the first line that is not valid UTF-8. Line ends
// are ASCII and so never inside a character: text is valid exactly when
// every line is.
std::size_t first_invalid_line(std::string_view text) {
  const auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_valid_utf8(lines[i])) return i + 1;
  }
  return lines.size();
}

// ---------------------------------------------------------------- writing

// The file that writing to path changes: a symbolic link is followed to its
// final target so that the link itself stays a link. A link to nothing gives
// the path where its target would be, which writing then creates; only a
// link that cannot be read or a loop of links fails, with the error.
std::expected<std::string, int> final_target(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {  // 40 hops, as the kernel allows
    struct stat status {};
    // A path that cannot be looked at is no link; writing reports why.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(length) >= target.size()) return std::unexpected(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(length));
    if (target.starts_with('/')) {
      path = target;
    } else {
      const auto slash = path.rfind('/');
      path = slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
  }
  return std::unexpected(ELOOP);
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new, empty file ".<name>.XXXXXX" beside the target. It is created with
// mode 0666 so that the process's umask (and a folder's default ACL) applies
// exactly as it does to any newly created file.
std::expected<std::pair<int, std::string>, int> create_temporary_beside(const std::string& target) {
  const auto slash = target.rfind('/');
  const std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = target.substr(prefix.size());
  // Room for the dot and the suffix within the 255 bytes a name may have;
  // cut between characters so that the name stays readable.
  constexpr std::size_t longest = 240;
  if (name.size() > longest) {
    std::size_t cut = longest;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  static constexpr std::string_view letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::minstd_rand random(seed());
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = prefix + "." + name + ".";
    for (int k = 0; k < 6; ++k) path += letters[pick(random)];
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, path};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// Writes everything, resuming after interruptions and partial writes; 0 or
// the error.
int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t count = ::write(fd, content.data(), content.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    content.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

int sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  // Some file systems cannot sync a folder (EINVAL); the rename stands there.
  if (::fsync(fd) != 0 && errno != EINVAL) error = errno;
  ::close(fd);
  return error;
}

}  // namespace

// A cue's identifier is the line directly before its timing line, when that
// line is not blank and belongs to no other construct: it is never a line of
// an earlier cue (whose text runs up to a blank line or the next line with
// "-->", as in WebVTT parsers, so in "text\n2\n00:00:05.000 --> ..." the "2"
// stays text of the earlier cue and is not lost), a line of the header block
// that the first line "WEBVTT" opens, or a line of a NOTE, STYLE or REGION
// block. Other lines outside cues are skipped.
std::vector<Cue> parse_vtt_text(std::string_view text) {
  const auto lines = split_lines(text);
  std::vector<Cue> cues;
  Block block = Block::none;
  std::string identifier;  // the previous line when it can name a cue
  std::size_t i = 0;
  while (i < lines.size()) {
    std::string line = trim_unicode_space(lines[i]);
    const auto first_arrow = line.find(arrow);
    if (first_arrow != std::string::npos) {
      Cue cue;
      cue.start = trim_unicode_space(std::string_view(line).substr(0, first_arrow));
      const auto rest = std::string_view(line).substr(first_arrow + arrow.size());
      cue.end = trim_unicode_space(rest.substr(0, rest.find(arrow)));  // a further "-->" piece is dropped
      cue.id = std::move(identifier);
      for (++i; i < lines.size(); ++i) {
        std::string text_line = trim_unicode_space(lines[i]);
        if (text_line.empty() || text_line.find(arrow) != std::string::npos) break;
        if (!cue.text.empty()) cue.text += ' ';
        cue.text += text_line;
        cue.lines.push_back(std::move(text_line));
      }
      cues.push_back(std::move(cue));
      // The text stopped at a blank line, at the next timing line or at the
      // end; none of them is an identifier.
      identifier.clear();
      block = Block::none;
      continue;
    }
    if (line.empty()) {
      block = Block::none;
    } else if (block == Block::none) {
      block = i == 0 && is_header_line(line) ? Block::header
              : opens_non_cue_block(line)    ? Block::comment
                                             : Block::plain;
    }
    const bool names_cue = block == Block::plain && !opens_non_cue_block(line);
    identifier = names_cue ? std::move(line) : std::string();
    ++i;
  }
  return cues;
}

std::expected<std::string, ReadFailure> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return std::unexpected(
        ReadFailure{error, "ファイルを開けません: " + path + " (" + system_message(error) + ")"});
  }
  std::string content;
  struct stat status {};
  int error = 0;
  if (::fstat(fd, &status) != 0) {
    error = errno;
  } else if (S_ISDIR(status.st_mode)) {
    error = EISDIR;
  } else {
    if (S_ISREG(status.st_mode)) content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t count = ::read(fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) error = errno;
      if (count <= 0) break;
      content.append(buffer, static_cast<std::size_t>(count));
    }
  }
  ::close(fd);
  if (error != 0) {
    return std::unexpected(
        ReadFailure{error, "ファイルを読めません: " + path + " (" + system_message(error) + ")"});
  }
  return content;
}

std::expected<std::string, std::string> read_vtt_text(const std::string& vtt_path) {
  auto content = read_whole_file(vtt_path);
  if (!content) return std::unexpected(std::move(content.error().description));
  if (!is_valid_utf8(*content)) {
    return std::unexpected(vtt_path + " は UTF-8 のテキストではありません (" +
                           std::to_string(first_invalid_line(*content)) +
                           " 行目)。UTF-8 で保存し直してください。");
  }
  return std::move(*content);
}

std::vector<Cue> parse_vtt_file(const std::string& vtt_path) {
  auto text = read_vtt_text(vtt_path);
  if (!text) {
    log_error("parse_vtt_file", text.error());
    return {};
  }
  return parse_vtt_text(*text);
}

nlohmann::ordered_json cues_to_json(const std::vector<Cue>& cues) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& cue : cues) {
    array.push_back({{"start", cue.start},
                     {"end", cue.end},
                     {"text", cue.text},
                     {"lines", cue.lines},
                     {"id", cue.id}});
  }
  return array;
}

// The replacement is a new file under the old name: other hard links to the
// old file keep the old text, as with any editor that saves this way.
std::expected<void, std::string> write_file_atomically(const std::string& path,
                                                       std::string_view content) {
  const auto failure = [&](std::string_view what, int error) {
    return std::unexpected(path + " に保存できません。" + std::string(what) + " (" +
                           system_message(error) + ")");
  };
  if (path.empty()) return std::unexpected(std::string("保存先のパスが空です。"));

  const auto target = final_target(path);
  if (!target) return failure("シンボリックリンクをたどれません", target.error());

  // An existing file gives its permission bits (and, where allowed, its
  // owner) to the replacement; anything but a regular file is refused.
  struct stat existing {};
  bool exists = false;
  if (::stat(target->c_str(), &existing) == 0) {
    exists = true;
    if (S_ISDIR(existing.st_mode)) return failure("フォルダーがあります", EISDIR);
    if (!S_ISREG(existing.st_mode)) {
      return std::unexpected(path + " に保存できません。通常のファイルではありません。");
    }
  } else if (errno != ENOENT) {
    return failure("保存先を確かめられません", errno);
  }

  auto temporary = create_temporary_beside(*target);
  if (!temporary) return failure("同じフォルダーに一時ファイルを作れません", temporary.error());
  const int fd = temporary->first;
  const std::string temporary_path = temporary->second;
  const auto abandon = [&](std::string_view what, int error) {
    ::close(fd);
    ::unlink(temporary_path.c_str());
    return failure(what, error);
  };

  if (const int error = write_all(fd, content)) return abandon("書き込みに失敗しました", error);
  if (exists) {
    // Best effort: only a privileged process may give the file to another
    // owner, and the content matters more than the owner.
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(fd, existing.st_uid, existing.st_gid);
    }
    // After fchown, which may clear the set-user-ID and set-group-ID bits.
    if (::fchmod(fd, existing.st_mode & 07777) != 0) return abandon("権限を設定できません", errno);
  }
  // The mode is set before the sync so that both reach the disk together.
  if (::fsync(fd) != 0) return abandon("ディスクへの書き込みに失敗しました", errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary_path.c_str());
    return failure("書き込みに失敗しました", error);
  }
  if (::rename(temporary_path.c_str(), target->c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary_path.c_str());
    return failure("ファイルを置き換えられません", error);
  }
  // The new content is in place from here on; without the folder's sync a
  // crash could still bring back the old file, so that is reported.
  if (const int error = sync_folder(folder_of(*target))) {
    return std::unexpected(path + " は書き込みましたが、フォルダーの更新をディスクに記録できません (" +
                           system_message(error) + ")");
  }
  return {};
}

nlohmann::ordered_json save_vtt_files(const nlohmann::json& payload) {
  const auto fail = [](const std::string& error) {
    return nlohmann::ordered_json{{"success", false}, {"error", error}};
  };
  const auto object = parse_payload(payload);
  if (!object) return fail(object.error());

  // Every member is read before anything is written, so that a payload with
  // a bad member changes nothing.
  std::string members[4];
  const char* keys[4] = {"vtt_path", "content", "listj_path", "listj_content"};
  for (int k = 0; k < 4; ++k) {
    auto value = read_text(*object, keys[k]);
    if (!value) return fail(value.error());
    members[k] = std::move(*value);
  }
  const auto& [vtt_path, content, listj_path, listj_content] = members;

  if (!vtt_path.empty() && !content.empty()) {
    if (auto written = write_file_atomically(vtt_path, content); !written) return fail(written.error());
  }
  if (!listj_path.empty() && !listj_content.empty()) {
    if (auto written = write_file_atomically(listj_path, listj_content); !written) {
      return fail(written.error());
    }
  }
  return {{"success", true}};
}
