/*
 * Decides who may use the console and the API, using libsodium for random values and keyed
 * hashing. Logins open sessions with random ids and tokens; expired sessions are dropped when they
 * are looked up or when a new login arrives. A bearer token is checked against the configured hash
 * through the password gate. Once a token matches, its keyed fingerprint is remembered so later
 * requests with it skip the gate.
 */
#include "vkt/ui/console_access.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "vkt/core/password_hash.h"

namespace vkt {

namespace {

void SodiumReady() {
  // sodium_init returns 1 when libsodium is already set up, so repeated calls are harmless; only a
  // negative result throws.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
}

std::string Hex(const unsigned char* bytes, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // Each byte gives two lowercase digits, high nibble first; 0xA3 becomes "a3".
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

}  // namespace

std::string RandomHex(size_t bytes) {
  SodiumReady();
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return Hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

bool IsLoopbackAddress(const std::string& address) {
  // This is a plain text test on the address string.
  return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.") || address == "localhost";
}

ConsoleAccess::ConsoleAccess(Settings settings, PasswordGate& gate, const Clock& clock)
    : settings_(std::move(settings)), gate_(gate), clock_(clock) {
  SodiumReady();
  // A random key per object means the stored fingerprints cannot be compared with hashes made
  // outside it, and they mean nothing after a restart.
  randombytes_buf(fingerprintKey_, sizeof fingerprintKey_);
}

bool ConsoleAccess::NeedsLogin(const std::string& address) const {
  return settings_.loopbackNeedsLogin || !IsLoopbackAddress(address);
}

ConsoleAccess::Session ConsoleAccess::Open() {
  // The id has 64 hex digits and the token 48; both are made before taking the lock.
  Session s{RandomHex(32), RandomHex(24), clock_.Now() + settings_.sessionLength};
  std::lock_guard lock(lock_);
  const auto now = clock_.Now();
  // Each login first drops expired sessions; only if 256 still remain does it evict the one
  // expiring soonest.
  std::erase_if(sessions_, [&](const auto& e) { return e.second.expires <= now; });
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(),
                                   [](const auto& a, const auto& b) { return a.second.expires < b.second.expires; });
    sessions_.erase(oldest);
  }
  sessions_[s.id] = s;
  return s;
}

std::optional<ConsoleAccess::Session> ConsoleAccess::Find(const std::string& id) {
  if (id.empty()) return std::nullopt;
  std::lock_guard lock(lock_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  // An expired session is erased when it is found, so Find removes it as well as refusing it.
  if (it->second.expires <= clock_.Now()) {
    sessions_.erase(it);
    return std::nullopt;
  }
  return it->second;
}

void ConsoleAccess::Close(const std::string& id) {
  std::lock_guard lock(lock_);
  sessions_.erase(id);
}

std::string ConsoleAccess::Fingerprint(const std::string& token) const {
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(), fingerprintKey_,
                     sizeof fingerprintKey_);
  return Hex(out, sizeof out);
}

bool ConsoleAccess::ApiKeyNeedsGate(const std::string& token) {
  // No configured hash or an empty token never needs the gate, because CheckApiKey refuses those
  // at once.
  if (settings_.apiKeyHash.empty() || token.empty()) return false;
  const std::string print = Fingerprint(token);
  std::lock_guard lock(lock_);
  return !goodKeys_.contains(print);
}

PasswordGate::Result ConsoleAccess::CheckApiKey(const std::string& address, const std::string& token) {
  if (settings_.apiKeyHash.empty() || token.empty()) return {PasswordGate::Verdict::kNoMatch, 0};
  const std::string print = Fingerprint(token);
  {
    std::lock_guard lock(lock_);
    if (goodKeys_.contains(print)) return {PasswordGate::Verdict::kMatch, 0};
  }
  const std::string hash = settings_.apiKeyHash;
  // The hash and token are captured by value because the gate may run the check on its own worker.
  const PasswordGate::Result result = gate_.Check(address, [hash, token] { return VerifyPassword(hash, token); });
  // Only a match is remembered; wrong keys go through the gate every time.
  if (result.verdict == PasswordGate::Verdict::kMatch) {
    std::lock_guard lock(lock_);
    goodKeys_.insert(print);
  }
  return result;
}

}  // namespace vkt
