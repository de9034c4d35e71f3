// FTP addresses of the copy sections: "ftp://" user ":" password "@" host ":" port path.
// Any thread (no state).
#pragma once

#include <string>
#include <string_view>

namespace vkt {

struct FtpAddress {
  std::string user;
  std::string password;
  std::string host;
  int port = 21;
  std::string path;  // from the first "/" on; "/" when the address names none
  bool valid = false;  // false when no host or no usable port could be read
};

// True when the value begins with "ftp://" exactly (the copy sections' test for an FTP side).
bool IsFtpAddress(std::string_view value);

FtpAddress ParseFtpUrl(std::string_view url);

// The text with the password of every "ftp://user:password@" address in it replaced by "****",
// so that addresses can go to logs, files and the page.
std::string MaskFtpPasswords(std::string_view text);

}  // namespace vkt
