/*
 * Converts between Windows-1250 text on disk and UTF-8 in memory, reads whole files and replaces
 * them atomically, and packs, unpacks and formats the date and time words and register stamps.
 * Each conversion works byte by byte through one constant table of 128 code points for the bytes
 * 0x80 to 0xFF: decoding indexes it and encoding searches it. ReadTextLines splits the raw bytes
 * into lines before converting each one, and ToCp1250Lines converts each line before appending CR
 * LF. No function keeps state between calls.
 */
#include "common/text.h"

#include "common/flush_folder.h"
#include "common/stray_temporaries.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace vkt {
namespace {

// Code point of each byte from 0x80 to 0xFF, indexed by byte - 0x80; as uint16_t values every
// entry is below 0x10000, so at most three UTF-8 bytes are ever needed.
constexpr std::array<uint16_t, 128> kCp1250High = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9
};

// The three-byte branch covers every value up to 0xFFFF, which is all its only caller,
// Cp1250ToUtf8, passes in.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]; returns the code point (or -1 when malformed) and
// advances i past what it consumed.
int32_t NextCodePoint(std::string_view text, size_t& i) {
  // Precondition: i < text.size(); the first byte is always consumed, so a caller's loop always
  // advances.
  const auto b0 = static_cast<unsigned char>(text[i++]);
  if (b0 < 0x80) return b0;
  int extra = 0;
  uint32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) { extra = 1; cp = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { extra = 2; cp = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { extra = 3; cp = b0 & 0x07; }
  else return -1;
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return -1;
    const auto b = static_cast<unsigned char>(text[i]);
    // A missing or wrong continuation byte is not consumed, so the caller's next call starts at
    // it.
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return static_cast<int32_t>(cp);
}

}  // namespace

std::string Cp1250ToUtf8(std::string_view cp1250) {
  std::string out;
  out.reserve(cp1250.size());
  for (char c : cp1250) {
    const auto b = static_cast<unsigned char>(c);
    // ASCII passes unchanged, and each high byte becomes its table code point, giving one to three
    // output bytes per input byte.
    AppendUtf8(out, b < 0x80 ? b : kCp1250High[b - 0x80]);
  }
  return out;
}

std::string Utf8ToCp1250(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const int32_t cp = NextCodePoint(utf8, i);
    if (cp >= 0 && cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    // Malformed sequences (-1) and code points found nowhere in the table both end as '?'; the
    // search is linear over the 128 entries.
    char mapped = '?';
    for (size_t k = 0; k < kCp1250High.size(); ++k) {
      if (static_cast<int32_t>(kCp1250High[k]) == cp) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    out += mapped;
  }
  return out;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // CR followed by LF is one break: skipping the LF keeps it from ending a second, empty line.
      // Example: "a\r\nb\n\nc" gives "a", "b", "", "c".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // Only a non-empty tail adds a line, so a final break adds none and empty text gives no lines.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::optional<std::vector<std::string>> ReadTextLines(const std::filesystem::path& path) {
  auto bytes = ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  // Splitting before converting works because CR and LF are the same ASCII bytes in both
  // encodings.
  auto lines = SplitLines(*bytes);
  for (auto& line : lines) line = Cp1250ToUtf8(line);
  return lines;
}

std::string ToCp1250Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += Utf8ToCp1250(line);
    // Every line, the last included, ends with CR LF; an empty vector gives empty text.
    out += "\r\n";
  }
  return out;
}

std::optional<std::string> ReadFileBytes(const std::filesystem::path& path) {
  // Plain reads: a folder or a device error gives nullopt instead of a stream exception.
  // Files under /proc report no size, so read until the end instead of by the stated size.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char block[65536];
  for (;;) {
    // n == 0 is the end of the file; an interrupted read retries, and any other error drops what
    // was read.
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    bytes.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path tmp = TemporaryNameOf(path);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write of zero bytes or an error stops the loop; a short write just continues from done.
    if (n <= 0) { ok = false; break; }
    done += static_cast<size_t>(n);
  }
  // The data reaches the disk before the rename makes the name point at it, so a crash after the
  // rename cannot find the new name without its content.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  // On any failure the temporary file is removed, and the target is changed only by a successful
  // rename.
  if (!ok) ::unlink(tmp.c_str());
  // The folder is flushed last so that the rename itself is on disk; a failure there also gives
  // false.
  return ok && FlushFolderOf(path);
}

char MonthLetter(int month) {
  if (month < 1 || month > 12) return '?';
  // Example: 3 gives 'C'.
  return static_cast<char>('A' + month - 1);
}

uint16_t DateWord(int year, int month, int day) {
  // The day takes the low 5 bits, the month the next 4 and the year the top 7. Example: 2024-05-15
  // gives 24 * 512 + 5 * 32 + 15 = 12463.
  return static_cast<uint16_t>((year % 100) * 512 + month * 32 + day);
}

uint16_t TimeWord(int hours, int minutes, int seconds) {
  // Two-second resolution, so odd seconds round down; 23:59:59 gives 86399 / 2 = 43199, within 16
  // bits.
  return static_cast<uint16_t>((hours * 3600 + minutes * 60 + seconds) / 2);
}

DateParts DateFromWord(uint16_t word) {
  // Reverses DateWord: 12463 gives year 2000 + 24, month 5, day 15.
  return DateParts{2000 + (word >> 9), (word >> 5) & 0x0F, word & 0x1F};
}

std::string DateWordText(uint16_t word) {
  if (word == 0) return "--------";
  char buf[16];
  // The year field can reach 127, so % 100 keeps it to two digits.
  std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", (word >> 9) % 100, (word >> 5) & 0x0F, word & 0x1F);
  return buf;
}

std::string TimeWordText(uint16_t word) {
  // Example: 43199 gives 86398 seconds, shown as "23:59"; the seconds are dropped, and an hour
  // below 10 is padded with a space.
  const int seconds = word * 2;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%2d:%02d", seconds / 3600, (seconds / 60) % 60);
  return buf;
}

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  // localtime_r fills out instead of a shared static buffer, so the call can run on any thread.
  localtime_r(&t, &out);
  return out;
}

std::tm LocalTime(std::chrono::system_clock::time_point moment) {
  return LocalTime(std::chrono::system_clock::to_time_t(moment));
}

std::string ShortDate(const std::tm& t) {
  char buf[32];
  // std::tm counts years from 1900 and months from 0.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

std::string LongTime(const std::tm& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string ShortDate(std::chrono::system_clock::time_point moment) { return ShortDate(LocalTime(moment)); }
std::string LongTime(std::chrono::system_clock::time_point moment) { return LongTime(LocalTime(moment)); }

std::tm StampToTm(double stamp) {
  // 3.0e6 days is some 8200 years either side of the epoch; anything beyond it, NaN or infinity
  // becomes day 0, 1899-12-30 00:00:00.
  if (!std::isfinite(stamp) || std::fabs(stamp) > 3.0e6) stamp = 0;
  constexpr long long kDayMs = 86400000;
  // Days truncate toward zero and the time of day is the absolute fraction, so -1.25 gives day -1,
  // 1899-12-29, at 06:00:00, and 0.5 gives 1899-12-30 12:00:00.
  long long days = static_cast<long long>(std::trunc(stamp));
  long long ms = std::llround(std::fabs(stamp - static_cast<double>(days)) * kDayMs);
  // A fraction that rounds up to a whole day, such as 0.9999999999, becomes midnight of the next
  // day instead of 24:00:00.
  if (ms >= kDayMs) {
    ms -= kDayMs;
    ++days;
  }
  constexpr std::chrono::sys_days kEpoch{std::chrono::year(1899) / 12 / 30};
  const std::chrono::year_month_day ymd{kEpoch + std::chrono::days(days)};
  // Only the date and the time of day are filled; tm_wday, tm_yday and tm_isdst stay 0.
  std::tm t{};
  t.tm_year = static_cast<int>(ymd.year()) - 1900;
  t.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  t.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  t.tm_hour = static_cast<int>(ms / 3600000);
  t.tm_min = static_cast<int>(ms / 60000 % 60);
  t.tm_sec = static_cast<int>(ms / 1000 % 60);
  return t;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The size check comes first, so std::equal never reads past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast to unsigned char is needed because std::tolower is undefined for negative
           // values other than EOF.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips std::isspace characters from both ends; empty or all-blank input gives an empty string.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace vkt
