// Text on disk is Windows-1250 with CR LF; in memory it is UTF-8. These helpers are the one
// place where the two meet, plus the date and time words the vehicles speak.
// Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vkt {

// Windows-1250 bytes to UTF-8. Bytes without a character in the code page keep their value as
// the C1 control of the same number, so a round trip never loses a byte.
std::string Cp1250ToUtf8(std::string_view cp1250);
// UTF-8 to Windows-1250. A character outside the code page, or a malformed UTF-8 sequence,
// becomes '?'.
std::string Utf8ToCp1250(std::string_view utf8);

// Splits text into lines at CR LF, lone LF or lone CR; a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);
// Reads a Windows-1250 text file as UTF-8 lines; nullopt when it cannot be read.
std::optional<std::vector<std::string>> ReadTextLines(const std::filesystem::path& path);
// Joins UTF-8 lines into Windows-1250 text, every line ending in CR LF.
std::string ToCp1250Lines(const std::vector<std::string>& lines);

// Reads a whole file as bytes; nullopt when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);
// Replaces a file by writing a temporary file beside it, flushing it and renaming it over the
// old one, so that a crash keeps either the old or the new content. Returns false on failure
// (the old file is then untouched and no temporary file is left).
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// "A" for January to "L" for December.
char MonthLetter(int month);

// Date word: (year mod 100) * 512 + month * 32 + day. Time word: seconds of the day / 2.
uint16_t DateWord(int year, int month, int day);
uint16_t TimeWord(int hours, int minutes, int seconds);
struct DateParts { int year; int month; int day; };  // year as 2000 + (word >> 9)
DateParts DateFromWord(uint16_t word);
// "%02d-%02d-%02d" year-month-day, "--------" for 0.
std::string DateWordText(uint16_t word);
// "%2d:%02d" hours:minutes.
std::string TimeWordText(uint16_t word);

// Broken-down local time of a moment.
std::tm LocalTime(std::chrono::system_clock::time_point moment);
std::tm LocalTime(std::time_t t);
// The one short date and long time form used in every file, log and page: "YYYY-MM-DD" and
// "HH:MM:SS" (24 hours).
std::string ShortDate(const std::tm& t);
std::string LongTime(const std::tm& t);
std::string ShortDate(std::chrono::system_clock::time_point moment);
std::string LongTime(std::chrono::system_clock::time_point moment);

// A register stamp (days since 1899-12-30, the time of day as the fraction) as broken-down time;
// anything unreadable (not finite, beyond some 8000 years) is day 0.
std::tm StampToTm(double stamp);

// ASCII case-insensitive comparison, as the platform compares names.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string ToUpperAscii(std::string_view s);
std::string ToLowerAscii(std::string_view s);
std::string Trim(std::string_view s);

}  // namespace vkt
