/*
 * Turns the text of an FTP folder listing into items with a name, kind, size and UTC modification
 * time. ParseFtpListing splits the text into lines and hands each one to the MLSD parser, or for
 * LIST to the Unix-style parser and then the DOS-style one. Lines that no parser accepts, and
 * items whose names fail IsSafeFtpName, are dropped. UtcSeconds builds times from civil dates
 * without any time zone, and a time it cannot build becomes 0.
 */
#include "vkt_file/ftp_listing.h"

#include <array>
#include <cctype>
#include <charconv>
#include <optional>

namespace vkt {
namespace {

struct Token {
  std::string_view text;
  size_t end;  // position after the token in its line
};

// Splits on blanks and tabs into at most max tokens. end lets the name be taken from the raw rest
// of the line, so blanks inside names survive.
std::vector<Token> Tokens(std::string_view line, size_t max) {
  std::vector<Token> out;
  size_t i = 0;
  while (out.size() < max) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out.push_back({line.substr(start, i - start), i});
  }
  return out;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::optional<long long> Number(std::string_view s) {
  // At most 18 digits always fit in a long long; the whole text must be read and the value must
  // not be negative.
  if (s.empty() || s.size() > 18) return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

int MonthNumber(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (s.size() != 3) return 0;
  for (size_t m = 0; m < kMonths.size(); ++m) {
    bool same = true;
    for (size_t k = 0; k < 3; ++k)
      same = same && std::tolower(static_cast<unsigned char>(s[k])) == kMonths[m][k];
    if (same) return static_cast<int>(m) + 1;
  }
  return 0;
}

// "HH:MM" into hours and minutes.
bool ClockTime(std::string_view s, int& hour, int& minute) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  auto h = Number(s.substr(0, colon));
  auto m = Number(s.substr(colon + 1, 2));
  // The minutes must have exactly two digits: "9:05" gives 9 and 5, while "14:5" is refused.
  if (!h || !m || *h > 23 || *m > 59 || s.size() - colon - 1 != 2) return false;
  hour = static_cast<int>(*h);
  minute = static_cast<int>(*m);
  return true;
}

std::tm UtcParts(std::time_t t) {
  std::tm parts{};
  gmtime_r(&t, &parts);
  return parts;
}

// "-rw-r--r--   1 owner group   1234 Jan 31 14:15 name" and its variants (no group, year
// instead of time, link targets after " -> ").
std::optional<FtpListItem> UnixLine(std::string_view line, std::time_t today) {
  if (line.size() < 10) return std::nullopt;
  const char type = line[0];
  if (std::string_view("-dlbcps").find(type) == std::string_view::npos) return std::nullopt;
  auto tok = Tokens(line, 12);
  // The month is searched for rather than taken at a fixed place because the owner and group
  // columns vary. It needs a size before it, a day after it, and a time or year after that. In
  // "-rw-r--r-- 1 owner group 1234 Jan 31 14:15 name" the month is token 5.
  for (size_t m = 2; m + 2 < tok.size(); ++m) {
    int month = MonthNumber(tok[m].text);
    auto size = Number(tok[m - 1].text);
    auto day = Number(tok[m + 1].text);
    if (month == 0 || !size || !day || *day < 1 || *day > 31) continue;
    int year = 0, hour = 0, minute = 0;
    if (!ClockTime(tok[m + 2].text, hour, minute)) {
      auto y = Number(tok[m + 2].text);
      if (!y || *y < 1900 || *y > 9999) continue;
      year = static_cast<int>(*y);
    } else {
      // A time instead of a year means the last twelve months; a date ahead of today is last year's.
      std::tm now = UtcParts(today);
      year = now.tm_year + 1900;
      // Example: on 10 March, "Dec 31 10:00" falls in last year. A date up to one day after today
      // still counts as this year, so "Mar 11" stays and "Mar 12" goes back a year.
      if (month > now.tm_mon + 1 || (month == now.tm_mon + 1 && *day > now.tm_mday + 1)) --year;
    }
    FtpListItem item;
    std::string_view name = TrimLeft(line.substr(tok[m + 2].end));
    // Only a link line is cut at " -> ", which leaves the link's own name.
    if (type == 'l') {
      size_t arrow = name.find(" -> ");
      if (arrow != std::string_view::npos) name = name.substr(0, arrow);
    }
    item.name = std::string(name);
    // Links, devices and the like become kOther, so the searches neither list nor follow them.
    item.kind = type == '-' ? FtpItemKind::kFile : type == 'd' ? FtpItemKind::kFolder : FtpItemKind::kOther;
    item.size = *size;
    std::time_t t = UtcSeconds(year, month, static_cast<int>(*day), hour, minute, 0);
    item.modified = t < 0 ? 0 : t;
    return item;
  }
  return std::nullopt;
}

// "01-31-24  02:15PM       <DIR>          name" or "01-31-2024  14:15   1234 name".
std::optional<FtpListItem> DosLine(std::string_view line) {
  auto tok = Tokens(line, 4);
  if (tok.size() < 4) return std::nullopt;
  std::string_view date = tok[0].text;
  if (date.size() != 8 && date.size() != 10) return std::nullopt;
  // Both separators must be the same, either '-' or '/'.
  if ((date[2] != '-' && date[2] != '/') || date[5] != date[2]) return std::nullopt;
  auto mon = Number(date.substr(0, 2));
  auto day = Number(date.substr(3, 2));
  auto yr = Number(date.substr(6));
  if (!mon || !day || !yr || *mon < 1 || *mon > 12 || *day < 1 || *day > 31) return std::nullopt;
  long long year = *yr;
  // Two-digit years below 70 fall in the 2000s, so "24" is 2024 and "95" is 1995.
  if (date.size() == 8) year += year < 70 ? 2000 : 1900;

  std::string_view clock = tok[1].text;
  size_t next = 2;
  std::string_view suffix;
  // AM/PM either ends the time token ("02:15PM") or stands as a token of its own ("02:15 PM"). In
  // the second case the line is split again with one more token, so the size or <DIR> and the name
  // move one place on.
  if (clock.size() > 2 && std::isalpha(static_cast<unsigned char>(clock.back()))) {
    suffix = clock.substr(clock.size() - 2);
    clock = clock.substr(0, clock.size() - 2);
  } else if (tok[2].text.size() == 2 && (tok[2].text[1] == 'M' || tok[2].text[1] == 'm')) {
    suffix = tok[2].text;
    next = 3;
    tok = Tokens(line, 5);
    if (tok.size() < 5) return std::nullopt;
  }
  int hour = 0, minute = 0;
  if (!ClockTime(clock, hour, minute)) return std::nullopt;
  if (!suffix.empty()) {
    const char ap = static_cast<char>(std::toupper(static_cast<unsigned char>(suffix[0])));
    if ((ap != 'A' && ap != 'P') || hour < 1 || hour > 12) return std::nullopt;
    // 12AM becomes 0, 12PM stays 12, and 02PM becomes 14.
    hour = hour % 12 + (ap == 'P' ? 12 : 0);
  }

  FtpListItem item;
  std::string_view what = tok[next].text;
  if (what == "<DIR>") {
    item.kind = FtpItemKind::kFolder;
  } else {
    std::string digits;
    // Thousands separators are dropped, so "1,234" and "1.234" both give 1234.
    for (char c : what)
      if (c != ',' && c != '.') digits += c;
    auto size = Number(digits);
    if (!size) return std::nullopt;
    item.kind = FtpItemKind::kFile;
    item.size = *size;
  }
  item.name = std::string(TrimLeft(line.substr(tok[next].end)));
  std::time_t t = UtcSeconds(static_cast<int>(year), static_cast<int>(*mon), static_cast<int>(*day), hour, minute, 0);
  item.modified = t < 0 ? 0 : t;
  return item;
}

// "type=file;size=1234;modify=20240131141500; name": facts, one blank, the name.
std::optional<FtpListItem> MlsdLine(std::string_view line) {
  // The facts end at the first blank, and everything after that single blank is the name, blanks
  // included.
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view facts = line.substr(0, blank);
  FtpListItem item;
  item.name = std::string(line.substr(blank + 1));
  bool typed = false;
  while (!facts.empty()) {
    size_t semi = facts.find(';');
    std::string_view fact = facts.substr(0, semi);
    facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
    size_t eq = fact.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key;
    // Fact names and values are compared in lower case, and types such as "cdir" or "pdir" become
    // kOther.
    for (char c : fact.substr(0, eq)) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value;
    for (char c : fact.substr(eq + 1)) value += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == "type") {
      typed = true;
      item.kind = value == "file" ? FtpItemKind::kFile : value == "dir" ? FtpItemKind::kFolder : FtpItemKind::kOther;
    } else if (key == "size" || key == "sizd") {
      if (auto size = Number(value)) item.size = *size;
    } else if (key == "modify" && value.size() >= 14) {
      std::array<long long, 6> f{};
      // modify is YYYYMMDDHHMMSS; only the first 14 characters are read, so fractions of a second
      // are ignored.
      const std::array<std::pair<size_t, size_t>, 6> at = {{{0, 4}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 2}}};
      bool ok = true;
      for (size_t k = 0; k < at.size(); ++k) {
        auto n = Number(std::string_view(value).substr(at[k].first, at[k].second));
        ok = ok && n.has_value();
        if (n) f[k] = *n;
      }
      std::time_t t = ok ? UtcSeconds(static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2]),
                                      static_cast<int>(f[3]), static_cast<int>(f[4]), static_cast<int>(f[5]))
                         : -1;
      item.modified = t < 0 ? 0 : t;
    }
  }
  if (!typed) return std::nullopt;
  return item;
}

}  // namespace

bool IsSafeFtpName(std::string_view name) {
  // Refusing "." and "..", slashes, backslashes and control characters keeps a listed name from
  // reaching another folder or carrying a line break into a command path.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years before 1970 and any field out of range give -1, which the parsers turn into 0; second
  // may be 60.
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
    return -1;
  // Days from the civil date (proleptic Gregorian), so no time zone is involved.
  const int y = year - (month <= 2 ? 1 : 0);
  // Months are counted from March so that the leap day ends a year, and an era is 400 years of
  // 146097 days. Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and
  // 4*146097+135080-719468 = 0.
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
  return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}

std::vector<FtpListItem> ParseFtpListing(std::string_view text, FtpListingFormat format, std::time_t today) {
  std::vector<FtpListItem> items;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // CRLF line ends lose their CR, and empty lines are skipped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::optional<FtpListItem> item;
    if (format == FtpListingFormat::kMlsd) {
      item = MlsdLine(line);
    } else {
      item = UnixLine(line, today);
      // A line that matches neither layout, such as a LIST total line, is dropped.
      if (!item) item = DosLine(line);
    }
    if (item && IsSafeFtpName(item->name)) items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace vkt
