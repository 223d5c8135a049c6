/*
 * Hashes the bytes with a single OpenSSL call, then spells out the digest through a digit table.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    throw std::runtime_error("SHA-256 を計算できません。");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first, so byte 0x0A becomes "0a" and keeps its leading zero.
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0F];
  }
  return text;
}
