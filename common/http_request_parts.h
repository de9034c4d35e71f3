// The parts of an HTTP request the servers read themselves: one cookie of a Cookie header, one
// field of a form body, the token of a Bearer authorisation, and the password of a login body
// (a form or a JSON object). Each takes untrusted bytes and answers an empty text for anything
// malformed.
// Any thread.
#pragma once

#include <string>
#include <string_view>

namespace vkt {

inline constexpr size_t kMaxSecretLength = 256;  // longer passwords, keys and cookies are refused

// The value of cookie name in a Cookie header ("a=1; b=2"); empty when absent or malformed.
std::string CookieValue(std::string_view header, std::string_view name);
// The percent-decoded value of field name in an application/x-www-form-urlencoded body.
std::string FormField(std::string_view body, std::string_view name);
// The token of "Bearer <token>" (the scheme without regard to case).
std::string BearerToken(std::string_view authorization);
// The "password" of a login body: a JSON object when the content type says JSON, else a form.
std::string LoginPassword(std::string_view contentType, std::string_view body);

}  // namespace vkt
