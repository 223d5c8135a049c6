/*
 * Writes a file's original bytes once under a backup name and reports success or a Japanese
 * description. keep_original first looks at the name; if it is free, the bytes pass through a
 * temporary file that is written, flushed and committed without overwriting, and then the folder
 * is flushed. A name found taken, at the start or at the commit, goes to taken_by, which decides
 * whether what is there counts as a backup.
 */
#include "bridge/original_backup.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "common/files.h"
#include "common/replacement_file.h"

namespace {

constexpr std::array<std::string_view, 4> kEncodingTags = {"shift_jis", "euc-jp", "utf-16le", "utf-16be"};

std::string cannot_keep(const std::string& backup_path, const std::string& reason) {
  return "元のファイルを " + backup_path + " に残せないため、保存を取りやめました。" + reason;
}

std::string cannot_keep(const std::string& backup_path, const char* what, int error) {
  return cannot_keep(backup_path, std::string(what) + " (" + system_message(error) + ")");
}

// Something is at the backup's name: an earlier backup, kept as it is, or
// something no backup can be.
std::expected<void, std::string> taken_by(const std::string& backup_path) {
  struct stat status {};
  // Unlike the lstat in keep_original, stat follows a link: one to a regular file passes, one to
  // nothing fails.
  if (::stat(backup_path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return {};
  return std::unexpected(
      cannot_keep(backup_path, "同じ名前で通常のファイルではないもの (フォルダーやリンク先のないリンクなど) があります。"));
}

}  // namespace

bool is_original_encoding_tag(std::string_view tag) {
  for (const auto known : kEncodingTags) {
    // The match is exact and case-sensitive, so "Shift_JIS" is refused.
    if (tag == known) return true;
  }
  return false;
}

std::string original_backup_path(const std::string& file_path, std::string_view tag) {
  return file_path + "." + std::string(tag) + ".bak";
}

std::expected<void, std::string> keep_original(const std::string& backup_path, std::string_view bytes) {
  struct stat status {};
  // lstat sees the link itself, so a link to nothing counts as taken; stat would report ENOENT and
  // make the name look free.
  if (::lstat(backup_path.c_str(), &status) == 0) return taken_by(backup_path);
  if (errno != ENOENT) return std::unexpected(cannot_keep(backup_path, "場所を確かめられません", errno));

  auto file = ReplacementFile::create(backup_path, TemporaryStyle::hidden);
  if (!file) return std::unexpected(cannot_keep(backup_path, "同じフォルダーに一時ファイルを作れません", file.error()));
  if (const int error = file->write(bytes)) return std::unexpected(cannot_keep(backup_path, "書き込みに失敗しました", error));
  if (const int error = file->sync()) {
    return std::unexpected(cannot_keep(backup_path, "ディスクへの書き込みに失敗しました", error));
  }
  // Another save, or another program, may have taken the name meanwhile.
  if (const int error = file->commit(ReplacementFile::Overwrite::refused)) {
    // A regular file that took the name since the lstat counts as success, although these bytes
    // were not the ones kept.
    if (error == EEXIST) return taken_by(backup_path);
    return std::unexpected(cannot_keep(backup_path, "ファイルを作れません", error));
  }
  // Flushing the file does not cover its entry in the folder, which needs a flush of its own.
  if (const int error = sync_folder(folder_of(backup_path))) {
    return std::unexpected(cannot_keep(backup_path, "フォルダーの更新をディスクに記録できません", error));
  }
  return {};
}
