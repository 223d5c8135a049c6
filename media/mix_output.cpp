#include "media/mix_output.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "common/replacement_file.h"

namespace {

// strerror(ENOSPC) and strerror(EDQUOT) in the C locale.
constexpr std::array<std::string_view, 2> kFullDiskWords = {"No space left on device", "Disk quota exceeded"};

}  // namespace

std::string cannot_write_message(const std::string& output_path, std::string_view why, int error) {
  return output_path + " に書き出せません。" + std::string(why) + " (" + std::strerror(error) + ")";
}

std::string full_disk_message(const std::string& output_path, bool existed) {
  return "ディスクの空き容量が足りないため、" + output_path + " に書き出せませんでした。" +
         (existed ? "元のファイルは書き出し前のまま残っています。" : "") +
         "空きを作ってから、もう一度書き出してください。";
}

std::expected<MixOutput, std::string> inspect_mix_output(const std::string& output_path) {
  MixOutput output;
  struct stat named {};
  output.taken = ::lstat(output_path.c_str(), &named) == 0;
  output.link = output.taken && S_ISLNK(named.st_mode);
  // Through a symbolic link, the file it points to is replaced and the link
  // stays a link.
  const auto target = final_target(output_path);
  if (!target) return std::unexpected(cannot_write_message(output_path, "シンボリックリンクをたどれません", target.error()));
  output.target = *target;
  struct stat existing {};
  if (::stat(output.target.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) return std::unexpected(output_path + " に書き出せません。通常のファイルではありません。");
    output.existing = existing.st_mode & 07777;
  }
  return output;
}

void FullDiskWatch::feed(std::string_view bytes) {
  if (seen_) return;
  tail_.append(bytes);
  for (const auto words : kFullDiskWords) {
    if (tail_.find(words) != std::string::npos) {
      seen_ = true;
      tail_.clear();
      return;
    }
  }
  // Enough of the end to complete the longest words with the next piece.
  constexpr std::size_t kept = 32;
  if (tail_.size() > kept) tail_.erase(0, tail_.size() - kept);
}
