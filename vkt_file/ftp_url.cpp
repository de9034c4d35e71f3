#include "vkt_file/ftp_url.h"

#include <charconv>
#include <vector>

namespace vkt {
namespace {

constexpr std::string_view kScheme = "ftp://";

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

bool IsFtpAddress(std::string_view value) { return value.substr(0, kScheme.size()) == kScheme; }

FtpAddress ParseFtpUrl(std::string_view url) {
  FtpAddress a;
  std::string_view rest = IsFtpAddress(url) ? url.substr(kScheme.size()) : url;

  auto at = Split(rest, '@');
  // Only exactly one '@' is taken as credentials. With more, rest keeps every '@', and the host
  // check below marks the address invalid. Example "u:p@h:21/x": user "u", password "p", rest
  // "h:21/x". Credentials without ':' are all user, with an empty password.
  if (at.size() == 2) {
    std::string_view credentials = at[0];
    size_t colon = credentials.find(':');
    a.user = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos) a.password = std::string(credentials.substr(colon + 1));
    rest = at[1];
  }

  size_t slash = rest.find('/');
  a.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  bool port_ok = true;
  auto colon = Split(rest, ':');
  // Exactly one ':' is read as host and port, the port ending at '/'. "h:2121/x" gives host "h",
  // port 2121, path "/x". Port 0, 65536 or "21x" clears port_ok, and the address is invalid.
  if (colon.size() == 2) {
    a.host = std::string(colon[0]);
    std::string_view port_text = colon[1].substr(0, colon[1].find('/'));
    int port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    port_ok = ec == std::errc() && end == port_text.data() + port_text.size() && port > 0 && port < 65536;
    if (port_ok) a.port = port;
  } else {
    a.host = std::string(rest.substr(0, slash));
  }
  a.valid = port_ok && !a.host.empty() && a.host.find_first_of("/@ \t\r\n") == std::string::npos;
  return a;
}

std::string MaskFtpPasswords(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t start = text.find(kScheme, pos);
    if (start == std::string_view::npos) break;
    size_t cred = start + kScheme.size();
    // The credentials end at the last "@" before the next address, so that a password holding
    // blanks or "@" is still masked whole.
    size_t end = text.find(kScheme, cred);
    if (end == std::string_view::npos) end = text.size();
    std::string_view segment = text.substr(cred, end - cred);
    size_t at = segment.rfind('@');
    size_t colon = at == std::string_view::npos ? std::string_view::npos : segment.substr(0, at).find(':');
    if (colon == std::string_view::npos) {
      // The append begins at pos, so text before and between addresses is kept.
      out.append(text.substr(pos, end - pos));
    } else {
      out.append(text.substr(pos, cred + colon + 1 - pos));
      out.append("****");
      out.append(segment.substr(at));
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace vkt
