// The parts of a request the console reads itself: the input's first byte picks the content type
// of a login body, the rest is both a header value and a body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/http_request_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* type = data[0] & 1 ? "application/json" : "application/x-www-form-urlencoded";
  const std::string cookie = vkt::CookieValue(input, "vkt_session");
  if (cookie.size() > vkt::kMaxSecretLength) __builtin_trap();
  const std::string bearer = vkt::BearerToken(input);
  if (bearer.size() > vkt::kMaxSecretLength) __builtin_trap();
  (void)vkt::FormField(input, "password");
  if (vkt::LoginPassword(type, input).size() > vkt::kMaxSecretLength) __builtin_trap();
  return 0;
}
