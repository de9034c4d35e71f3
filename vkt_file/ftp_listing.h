// The detailed folder listings FTP servers send: Unix-style and MS-DOS-style LIST lines and MLSD
// facts. Entries whose names could leave the listed folder ("", ".", "..", separators, control
// characters) never come out of the parser.
// Any thread (no state).
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace vkt {

enum class FtpItemKind { kFile, kFolder, kOther };  // other: links, devices, "." and ".." facts

struct FtpListItem {
  std::string name;
  FtpItemKind kind = FtpItemKind::kOther;
  long long size = -1;
  // The date and time as the listing gives it, counted as if it were UTC; 0 when unreadable.
  std::time_t modified = 0;
};

enum class FtpListingFormat { kList, kMlsd };

// today: the date used to complete Unix lines that give a time instead of a year.
std::vector<FtpListItem> ParseFtpListing(std::string_view text, FtpListingFormat format,
                                         std::time_t today);

// True when name is a plain name inside its folder.
bool IsSafeFtpName(std::string_view name);

// Seconds since 1970 of a calendar date and time taken as UTC; -1 for an impossible date.
std::time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second);

}  // namespace vkt
