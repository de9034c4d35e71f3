/*
 * Reads pieces of untrusted request text in place through string_views and returns an empty string
 * for anything malformed. CookieValue and BearerToken reject blanks, control bytes and anything
 * over kMaxSecretLength. FormField and LoginPassword share a percent-decoder, and LoginPassword
 * applies the length cap after decoding.
 */
#include "common/http_request_parts.h"

#include <nlohmann/json.hpp>

namespace vkt {

namespace {

// Strips only blanks and tabs, not other whitespace.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding with "+" as a blank; ok is false (and the text empty) for a broken escape.
std::string Decoded(std::string_view s, bool& ok) {
  std::string out;
  ok = true;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // An escape needs two characters after the '%': in "a%4" the test 3 < 3 fails, so the whole
      // text is refused.
      const int hi = i + 2 < s.size() ? HexDigit(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        ok = false;
        return {};
      }
      // "%41" gives 4 * 16 + 1 = 65.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t semi = header.find(';');
    std::string_view pair = Trimmed(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    const size_t eq = pair.find('=');
    // Pairs without '=' are skipped, and the name must match exactly with case; the first match
    // decides.
    if (eq == std::string_view::npos || Trimmed(pair.substr(0, eq)) != name) continue;
    std::string_view value = Trimmed(pair.substr(eq + 1));
    // One pair of surrounding quotes is stripped.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // An oversized value gives empty rather than a later cookie of the same name.
    if (value.size() > kMaxSecretLength) return {};
    for (char c : value)
      if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',' || c == ';' || c == '\\' || c == 0x7f) return {};
    return std::string(value);
  }
  return {};
}

std::string FormField(std::string_view body, std::string_view name) {
  while (!body.empty()) {
    const size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    const size_t eq = pair.find('=');
    bool ok = false;
    // The name is decoded too, so "pass%77ord" matches "password". A name with a broken escape is
    // skipped.
    if (Decoded(pair.substr(0, eq), ok) != name || !ok) continue;
    // A bare field name without '=' ends the search with an empty value.
    if (eq == std::string_view::npos) return {};
    std::string value = Decoded(pair.substr(eq + 1), ok);
    return ok ? value : std::string();
  }
  return {};
}

std::string BearerToken(std::string_view authorization) {
  authorization = Trimmed(authorization);
  constexpr std::string_view kScheme = "bearer ";
  // The scheme alone, or anything shorter, has no token.
  if (authorization.size() <= kScheme.size()) return {};
  for (size_t i = 0; i < kScheme.size(); ++i)
    if ((authorization[i] | 0x20) != kScheme[i]) return {};
  const std::string_view token = Trimmed(authorization.substr(kScheme.size()));
  if (token.size() > kMaxSecretLength) return {};
  for (char c : token)
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return {};
  return std::string(token);
}

std::string LoginPassword(std::string_view contentType, std::string_view body) {
  std::string password;
  // Any content type containing "json", such as "application/json; charset=utf-8", takes the JSON
  // path.
  if (contentType.find("json") != std::string_view::npos) {
    // With exceptions off, bad JSON parses to a discarded value that is not an object, so the
    // password stays empty.
    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object() && j.contains("password") && j["password"].is_string()) password = j["password"].get<std::string>();
  } else {
    password = FormField(body, "password");
  }
  return password.size() > kMaxSecretLength ? std::string() : password;
}

}  // namespace vkt
