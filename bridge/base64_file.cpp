#include "bridge/base64_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/files.h"

namespace {

std::string failure(const std::string& what, const std::string& path, int error_number) {
  return what + " (" + path + "): " + std::strerror(error_number);
}

std::size_t encoded_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Reserves room for a large text without touching it, and asks for it to be
// backed by huge pages: faulting in fresh 4 KiB pages one by one costs about
// 13 us each on the virtual machines we run on (200 ms for 66 MB), huge pages
// a fraction of that. Only a hint; without transparent huge pages nothing
// changes.
void reserve_untouched(std::string& text, std::size_t size) {
  text.reserve(size);
  constexpr std::uintptr_t page = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(text.data()) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + size) & ~(page - 1);
  if (end > begin + (2u << 20)) {
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

}  // namespace

std::expected<std::string, std::string> read_file_as_base64(const std::string& path) {
  auto opened = open_regular_file(path);
  if (!opened) {
    const OpenFailure refused = opened.error();
    return std::unexpected(std::string(refused.at_open ? "音声ファイルを開けません" : "音声ファイルを読めません") + " (" +
                           path + "): " + open_failure_reason(refused.error));
  }
  const FileDescriptor file = std::move(opened->file);
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // OpenSSL's block encoder (standard alphabet, "=" padding, no line breaks)
  // is several times faster than GLib's streaming one on large files. Whole
  // groups of three bytes are encoded as they arrive; up to two bytes wait
  // for the next read, and only the very end is padded.
  constexpr std::size_t chunk = 3 * 64 * 1024;
  std::vector<unsigned char> input(chunk + 2);
  std::string output;
  std::size_t capacity = encoded_size(static_cast<std::size_t>(opened->size));
  reserve_untouched(output, capacity);
  std::size_t written = 0;
  std::size_t pending = 0;  // bytes at the start of `input` not yet encoded
  std::string failed;
  // Writes straight into the reserved text: no zero-filling pass first.
  output.resize_and_overwrite(capacity, [&](char* text, std::size_t) {
    while (true) {
      const ssize_t got = ::read(file.get(), input.data() + pending, chunk);
      if (got < 0) {
        if (errno == EINTR) continue;
        failed = failure("音声ファイルを読めません", path, errno);
        return std::size_t{0};
      }
      const std::size_t available = pending + static_cast<std::size_t>(got);
      const std::size_t whole = got == 0 ? available : available / 3 * 3;
      if (written + encoded_size(whole) > capacity) {
        // The file grew since it was measured: it is being written to.
        failed = failure("音声ファイルが読み取り中に変わりました", path, EAGAIN);
        return std::size_t{0};
      }
      if (whole > 0) {
        written += static_cast<std::size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(text + written), input.data(), static_cast<int>(whole)));
      }
      if (got == 0) return written;
      pending = available - whole;
      std::memmove(input.data(), input.data() + whole, pending);
    }
  });
  if (!failed.empty()) return std::unexpected(failed);
  return output;
}

std::string base64_encode(std::string_view bytes) {
  std::string output;
  output.resize_and_overwrite(encoded_size(bytes.size()) + 1, [&](char* text, std::size_t) {
    // EVP_EncodeBlock takes an int length: large inputs go in whole groups
    // of three bytes, so that no padding falls in the middle.
    constexpr std::size_t piece = 3 * (1u << 20);
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::size_t count = std::min(piece, bytes.size() - at);
      written += static_cast<std::size_t>(
          EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text + written),
                          reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(count)));
    }
    return written;
  });
  return output;
}
