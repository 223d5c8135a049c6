#include "bridge/base64_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::string failure(const std::string& what, const std::string& path, int error_number) {
  return what + " (" + path + "): " + std::strerror(error_number);
}

}  // namespace

std::expected<std::string, std::string> read_file_as_base64(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("音声ファイルを開けません", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(failure("音声ファイルを読めません", path, errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(failure("音声ファイルを読めません", path, EISDIR));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  constexpr std::size_t chunk = 3 * 64 * 1024;
  std::vector<guchar> input(chunk);
  // Room for the whole file as it was when opened, plus what one more chunk
  // can add if the file grows while it is read.
  const auto expected_size = static_cast<std::size_t>(info.st_size);
  std::string output;
  output.resize((expected_size / 3 + 2) * 4 + (chunk / 3 + 2) * 4);
  std::size_t written = 0;
  gint state = 0;
  gint save = 0;
  while (true) {
    const ssize_t got = ::read(fd, input.data(), chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("音声ファイルを読めません", path, errno));
    }
    if (got == 0) break;
    const std::size_t room_needed = (static_cast<std::size_t>(got) / 3 + 2) * 4;
    if (output.size() - written < room_needed) output.resize(written + room_needed + output.size() / 2);
    written += g_base64_encode_step(input.data(), static_cast<gsize>(got), FALSE,
                                    reinterpret_cast<gchar*>(output.data() + written), &state, &save);
  }
  written += g_base64_encode_close(FALSE, reinterpret_cast<gchar*>(output.data() + written), &state, &save);
  output.resize(written);
  return output;
}
