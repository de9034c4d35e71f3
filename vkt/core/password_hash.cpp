/*
 * Wraps libsodium's crypto_pwhash string functions. sodium_init runs once, through a
 * function-local static, before any hashing or verifying. A failed init makes HashPassword return
 * empty and VerifyPassword return false.
 */
#include "vkt/core/password_hash.h"

#include <sodium.h>

namespace vkt {

namespace {
bool SodiumReady() {
  // A function-local static is initialised once, even when several threads call at the same time.
  static const bool ready = sodium_init() >= 0;
  return ready;
}
}  // namespace

std::string HashPassword(std::string_view text) {
  if (!SodiumReady()) return {};
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, text.data(), text.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};
  return out;
}

bool VerifyPassword(const std::string& hash, std::string_view text) {
  // A hash string and its terminator fit in crypto_pwhash_STRBYTES, so an empty or longer string
  // is rejected before the verify call.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES || !SodiumReady()) return false;
  return crypto_pwhash_str_verify(hash.c_str(), text.data(), text.size()) == 0;
}

bool EqualsConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Strings of different lengths return early, so the time depends on the length but not on the
  // content. Two empty strings count as equal without calling sodium_memcmp.
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vkt
