/*
 * Checks configured addresses before they become Help menu links; an empty result means the menu
 * item gets no link.
 */
#include "vkt/ui/help_links.h"

#include <algorithm>
#include <cctype>

namespace vkt {

namespace {

bool Printable(const std::string& s) {
  // Rejects control characters, space and DEL; bytes at or above 0x80 pass, and an empty string
  // passes.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7F; });
}

// Keeps only ASCII letters, digits, ".", "-" and "_"; "VKT 1.2" becomes "VKT%201.2".
std::string PercentEncoded(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string MakerWebLink(const std::string& address) {
  const bool web = address.starts_with("https://") || address.starts_with("http://");
  // Quotes, angle brackets and backslashes are rejected so the address cannot leave the attribute
  // it is written into.
  if (!web || !Printable(address) || address.find_first_of("\"'<>\\") != std::string::npos) return {};
  return address;
}

std::string SupportMailLink(const std::string& address, const std::string& version) {
  const size_t at = address.find('@');
  // Needs text on both sides of the first "@" and none of the characters that would start a query,
  // a header or a second address.
  if (at == 0 || at == std::string::npos || at + 1 == address.size() || !Printable(address) ||
      address.find_first_of("?&#%\"'<>\\:/,;") != std::string::npos)
    return {};
  return "mailto:" + address + "?subject=" + PercentEncoded("VKT " + version);
}

}  // namespace vkt
