/*
 * Hashes a file with libsodium's SHA-256 and caches the hex digest by path, reusing it while the
 * file's last write time and size both still match.
 */
#include "vkt/app/file_digests.h"

#include <sodium.h>

#include <fstream>
#include <vector>

namespace vkt {

std::string FileDigests::Of(const std::filesystem::path& file) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(file, ec);
  if (ec) return {};
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return {};
  auto it = cache_.find(file);
  if (it != cache_.end() && it->second.time == time && it->second.size == size) return it->second.digest;

  std::ifstream in(file, std::ios::binary);
  if (!in || sodium_init() < 0) return {};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> buffer(1 << 16);
  // The last read stops short of a full buffer, but gcount still gives the bytes it got, so the
  // tail is hashed; an empty file hashes zero bytes.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, out);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digest;
  for (unsigned char b : out) {
    digest += kHex[b >> 4];
    digest += kHex[b & 15];
  }
  // At 4096 entries the whole cache is dropped rather than a single entry, so entries for old
  // paths never pile up.
  if (cache_.size() >= kKept) cache_.clear();
  cache_[file] = {time, size, digest};
  return digest;
}

}  // namespace vkt
