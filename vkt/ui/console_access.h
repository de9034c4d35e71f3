// Who may use the console and the API: sessions opened by a login (a random id in an HttpOnly
// cookie, each with its own token against cross-site requests, ending a fixed time after the
// login), the programs' API key as a bearer token, and loopback clients without a login unless
// the settings ask for one.
// Any thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/clock.h"
#include "vkt/ui/password_gate.h"

namespace vkt {

class ConsoleAccess {
 public:
  struct Settings {
    std::chrono::minutes sessionLength{480};
    bool loopbackNeedsLogin = false;
    std::string apiKeyHash;  // empty: no key opens the API
  };
  struct Session {
    std::string id;     // the cookie's value
    std::string token;  // the page's token for requests that change something
    Clock::time_point expires;
  };
  static constexpr size_t kMaxSessions = 256;  // the oldest goes when a login would pass this

  ConsoleAccess(Settings settings, PasswordGate& gate, const Clock& clock);

  // Whether a client at this address must sign in.
  bool NeedsLogin(const std::string& address) const;
  Session Open();
  std::optional<Session> Find(const std::string& id);
  void Close(const std::string& id);
  // A bearer token: a key seen correct before passes at once, any other goes through the gate.
  PasswordGate::Result CheckApiKey(const std::string& address, const std::string& token);
  // Whether CheckApiKey would wait for the gate's worker (a key not seen correct yet).
  bool ApiKeyNeedsGate(const std::string& token);
  std::chrono::minutes SessionLength() const { return settings_.sessionLength; }

 private:
  std::string Fingerprint(const std::string& token) const;

  const Settings settings_;
  PasswordGate& gate_;
  const Clock& clock_;
  std::mutex lock_;
  std::map<std::string, Session> sessions_;
  std::set<std::string> goodKeys_;  // keyed fingerprints of keys that matched the hash
  unsigned char fingerprintKey_[32];
};

// Loopback addresses: 127.0.0.0/8, ::1, the IPv4-mapped form and (as a bind address) "localhost".
bool IsLoopbackAddress(const std::string& address);
// A random text of 2 * bytes hexadecimal digits from the system's generator.
std::string RandomHex(size_t bytes);

}  // namespace vkt
