// The query of a data API request: numbers and flags read strictly, so that a bad value is a
// bad request and not a silent default.
// Any thread.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "vkt/ui/console_server.h"

namespace vkt {

inline std::optional<long> Number(std::string_view text) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A query value; nullopt when absent, and a bad request when present but not what it should be.
struct QueryReader {
  const ApiQuery& query;
  std::string error;

  std::optional<long> Integer(const char* key, long low, long high) {
    const auto it = query.find(key);
    if (it == query.end()) return std::nullopt;
    const auto n = Number(it->second);
    if (!n || *n < low || *n > high) {
      error = std::string("bad ") + key;
      return std::nullopt;
    }
    return n;
  }
  std::optional<bool> Flag(const char* key) {
    const auto it = query.find(key);
    if (it == query.end()) return std::nullopt;
    if (it->second == "true" || it->second == "1") return true;
    if (it->second == "false" || it->second == "0") return false;
    error = std::string("bad ") + key;
    return std::nullopt;
  }
};

}  // namespace vkt
