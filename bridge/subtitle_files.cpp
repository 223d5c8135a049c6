#include "bridge/subtitle_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "bridge/file_stamp.h"
#include "bridge/original_backup.h"
#include "bridge/payload.h"
#include "bridge/text.h"
#include "common/files.h"
#include "common/log.h"
#include "common/replacement_file.h"
#include "common/sha256.h"

namespace {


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

std::string cannot_save(const std::string& path, std::string_view what, int error) {
  return path + " に保存できません。" + std::string(what) + " (" + system_message(error) + ")";
}

// A file's new content, written in full and flushed to disk beside the
// file, waiting to be renamed over it.
struct PreparedFile {
  std::string path;  // as the caller named it, for descriptions
  ReplacementFile file;
};

// Everything of a replacement that can fail for want of space or of rights,
// done without touching the file itself. On failure no temporary is left.
std::expected<PreparedFile, std::string> prepare_replacement(const std::string& path, std::string_view content) {
  if (path.empty()) return std::unexpected(std::string("保存先のパスが空です。"));
  const auto failure = [&](std::string_view what, int error) {
    return std::unexpected(cannot_save(path, what, error));
  };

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

  // From here on, returning without the prepared file removes the temporary.
  auto file = ReplacementFile::create(*target, TemporaryStyle::hidden);
  if (!file) return failure("同じフォルダーに一時ファイルを作れません", file.error());
  if (const int error = file->write(content)) return failure("書き込みに失敗しました", error);
  if (exists) {
    // Best effort: only a privileged process may give the file to another
    // owner, and the content matters more than the owner.
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(file->fd(), existing.st_uid, existing.st_gid);
    }
    // After fchown, which may clear the set-user-ID and set-group-ID bits.
    if (::fchmod(file->fd(), existing.st_mode & 07777) != 0) return failure("権限を設定できません", errno);
  }
  // The mode is set before the sync so that both reach the disk together.
  if (const int error = file->sync()) return failure("ディスクへの書き込みに失敗しました", error);
  return PreparedFile{path, std::move(*file)};
}

// Renames the prepared file over its target.
std::expected<void, std::string> put_in_place(PreparedFile& prepared) {
  if (const int error = prepared.file.commit()) {
    return std::unexpected(cannot_save(prepared.path, "ファイルを置き換えられません", error));
  }
  return {};
}

// Flushes the renames in the folders of the given targets, each folder once.
// Without it a crash could still bring back the old files, so a failure is
// reported, naming the files that are in place all the same.
std::expected<void, std::string> sync_folders_of(const std::vector<const PreparedFile*>& done) {
  std::vector<std::string> synced;
  for (const PreparedFile* prepared : done) {
    const std::string folder = folder_of(prepared->file.target());
    if (std::find(synced.begin(), synced.end(), folder) != synced.end()) continue;
    synced.push_back(folder);
    if (const int error = sync_folder(folder)) {
      return std::unexpected(prepared->path + " は書き込みましたが、フォルダーの更新をディスクに記録できません (" +
                             system_message(error) + ")");
    }
  }
  return {};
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


std::expected<VttFileText, VttReadFailure> read_vtt_file_text(const std::string& vtt_path) {
  auto content = read_whole_file(vtt_path, kMaxSubtitleBytes);
  if (!content) return std::unexpected(VttReadFailure{std::move(content.error().description), std::nullopt, {}});
  FileStamp stamp = stamp_of(*content);
  if (!is_valid_utf8(content->bytes)) {
    std::string description = vtt_path + " は UTF-8 のテキストではありません (" +
                              std::to_string(first_invalid_line(content->bytes)) +
                              " 行目)。UTF-8 で保存し直してください。";
    return std::unexpected(VttReadFailure{std::move(description), std::move(stamp), std::move(content->bytes)});
  }
  return VttFileText{std::move(content->bytes), std::move(stamp)};
}

std::expected<std::string, std::string> read_vtt_text(const std::string& vtt_path) {
  auto file = read_vtt_file_text(vtt_path);
  if (!file) return std::unexpected(std::move(file.error().description));
  return std::move(file->text);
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
  auto prepared = prepare_replacement(path, content);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (auto placed = put_in_place(*prepared); !placed) return placed;
  return sync_folders_of({&*prepared});
}

namespace {

// The names among `paths` that are symbolic links, each with the file that
// writing through it would change.
nlohmann::ordered_json links_among(const std::vector<const std::string*>& paths) {
  auto links = nlohmann::ordered_json::array();
  for (const std::string* path : paths) {
    struct stat status {};
    if (::lstat(path->c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) continue;
    const auto target = final_target(*path);
    links.push_back({{"path", *path}, {"target", target ? *target : std::string()}});
  }
  return links;
}

// A member that must be true or false when present (null counts as absent).
std::expected<bool, std::string> read_flag(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return false;
  if (!found->is_boolean()) return std::unexpected(std::string(key) + " は true か false でなければなりません。");
  return found->get<bool>();
}

}  // namespace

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
  const auto allow_links = read_flag(*object, "allow_links");
  if (!allow_links) return fail(allow_links.error());
  const auto overwrite_changed = read_flag(*object, "overwrite_changed");
  if (!overwrite_changed) return fail(overwrite_changed.error());
  std::optional<FileStamp> expected;
  if (const auto found = object->find("vtt_expected"); found != object->end() && !found->is_null()) {
    auto stamp = stamp_from_json(*found);
    if (!stamp) return fail("vtt_expected: " + stamp.error());
    expected = std::move(*stamp);
  }
  // The encoding of a file the page converted, whose original is kept.
  std::optional<std::string> keep_original_as;
  if (const auto found = object->find("keep_original_as"); found != object->end() && !found->is_null()) {
    if (!found->is_string() || !is_original_encoding_tag(found->get_ref<const std::string&>())) {
      return fail("keep_original_as: 元の文字コードの指定が正しくありません: " +
                  found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    keep_original_as = found->get<std::string>();
  }

  const bool writes_vtt = !vtt_path.empty() && !content.empty();
  // A document without cues has an empty list: when the subtitle file is
  // written and the list text is given, empty or not, the list file is
  // written too, so that the two files never describe different documents.
  const auto list_member = object->find("listj_content");
  const bool list_given = list_member != object->end() && list_member->is_string();
  const bool writes_list = !listj_path.empty() && (!listj_content.empty() || (writes_vtt && list_given));

  // What the subtitle file holds now, read once: compared with what the
  // page read, and, when its original is kept, the very bytes that are kept,
  // so that a change made meanwhile is asked about rather than kept unseen.
  const bool checks_change = writes_vtt && expected && !*overwrite_changed;
  std::optional<FileContent> on_disk;  // none when there is no file
  if (checks_change || (writes_vtt && keep_original_as)) {
    auto read = read_whole_file(vtt_path, kMaxSubtitleBytes);
    if (read) {
      on_disk = std::move(*read);
    } else if (read.error().error != ENOENT) {  // a link to nothing is no file either
      return fail(read.error().description);
    }
  }
  // Another program may have changed the subtitle file since the page read
  // it: the page is asked, and says so, before that change is replaced.
  if (checks_change) {
    const FileStamp now = on_disk ? stamp_of(*on_disk) : FileStamp{};
    if (!same_content(*expected, now)) {
      const char* what = !expected->exists ? " は読み込んだ後に別のプログラムで作られています。"
                         : !now.exists       ? " は読み込んだ後に削除されています。"
                                             : " は読み込んだ後に別のプログラムで変更されています。";
      auto reply = fail(vtt_path + what);
      reply["question"] = "changed";
      reply["disk_stamp"] = stamp_to_json(now);
      return reply;
    }
  }
  // A symbolic link is written through only when the page says the user
  // agreed, having been shown where it leads.
  if (!*allow_links) {
    std::vector<const std::string*> written;
    if (writes_vtt) written.push_back(&vtt_path);
    if (writes_list) written.push_back(&listj_path);
    auto links = links_among(written);
    if (!links.empty()) {
      auto reply = fail(links[0]["path"].get<std::string>() + " はシンボリックリンクです (リンク先: " +
                        links[0]["target"].get<std::string>() + ")。");
      reply["question"] = "links";
      reply["links"] = std::move(links);
      return reply;
    }
  }
  // Both files are written out and flushed beside their targets before
  // either is replaced: a disk that fills up, or any other failure while
  // writing, leaves both files as they were. Only the renames remain after
  // that, which need no space.
  const auto neither_changed = [&](const std::string& error) {
    return fail(writes_vtt && writes_list ? error + " 字幕ファイルと一覧ファイルはどちらも元のままです。" : error);
  };
  std::optional<PreparedFile> vtt;
  std::optional<PreparedFile> list;
  if (writes_vtt) {
    auto prepared = prepare_replacement(vtt_path, content);
    if (!prepared) return neither_changed(prepared.error());
    vtt.emplace(std::move(*prepared));
  }
  if (writes_list) {
    auto prepared = prepare_replacement(listj_path, listj_content);
    if (!prepared) return neither_changed(prepared.error());
    list.emplace(std::move(*prepared));
  }

  // The original is on disk, whole, before anything replaces it; without
  // it nothing is replaced.
  std::optional<std::string> backup_path;
  if (vtt && keep_original_as && on_disk) {
    backup_path = original_backup_path(vtt_path, *keep_original_as);
    if (auto kept = keep_original(*backup_path, on_disk->bytes); !kept) return neither_changed(kept.error());
  }

  std::vector<const PreparedFile*> done;
  if (vtt) {
    if (auto placed = put_in_place(*vtt); !placed) return neither_changed(placed.error());
    done.push_back(&*vtt);
  }
  if (list) {
    if (auto placed = put_in_place(*list); !placed) {
      // The WebVTT file is already the new one; the reply says so.
      return fail(vtt ? vtt_path + " は保存しましたが、" + placed.error() : placed.error());
    }
    done.push_back(&*list);
  }
  if (auto synced = sync_folders_of(done); !synced) return fail(synced.error());
  nlohmann::ordered_json reply{{"success", true}};
  // The page that tracks the file learns what it holds now: the content just
  // written, with the time the file system gave the new file.
  if (expected && vtt) {
    FileStamp stamp{true, content.size(), 0, sha256_hex(content)};
    struct stat written {};
    if (::stat(vtt->file.target().c_str(), &written) == 0) {
      stamp.modified_ns = static_cast<std::int64_t>(written.st_mtim.tv_sec) * 1'000'000'000 + written.st_mtim.tv_nsec;
    }
    reply["vtt_stamp"] = stamp_to_json(stamp);
  }
  if (backup_path) reply["backup_path"] = *backup_path;
  return reply;
}
