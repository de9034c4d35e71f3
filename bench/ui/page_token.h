// The token the console's page carries (<meta name="vkt-token" content="...">); every change the
// page asks for sends it back in X-VKT-Token.
// Any thread.
#pragma once

#include <string>

namespace vkt::bench {

// "" when the page carries none.
inline std::string PageToken(const std::string& page) {
  const std::string mark = "name=\"vkt-token\" content=\"";
  const size_t at = page.find(mark);
  if (at == std::string::npos) return {};
  const size_t from = at + mark.size();
  const size_t to = page.find('"', from);
  return to == std::string::npos ? std::string() : page.substr(from, to - from);
}

}  // namespace vkt::bench
