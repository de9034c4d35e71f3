/*
 * Turns vehicle list entries, fixed records of kListEntrySize bytes, into "name=YYYY-MM-DD
 * HH:MM:SS" lines and compares them with index-file lines. FatStamp decodes packed FAT dates and
 * times, optionally shifted by whole hours, and the MP3 and MOTE helpers read name fields and
 * stamps at fixed offsets in each entry. IndexFilesMissing finds index lines that no vehicle
 * position answers, while Mp3FilesNotListed and MoteFilesNotListed find vehicle entries that no
 * index line answers.
 */
#include "vkt/depot/list_lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <unordered_map>

#include "common/text.h"
#include "vkt/depot/file_kinds.h"

namespace vkt {

namespace {

// Low byte first.
uint16_t Little16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The field ends at its first NUL or after n bytes, whichever comes first.
std::string FixedText(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

}  // namespace

// The date packs year minus 1980 in bits 9-15, the month in 5-8 and the day in 0-4; the time packs
// the hour in 11-15, the minute in 5-10 and seconds halved in 0-4. Example: fatTime
// (23<<11)|(30<<5)|10 reads 23:30:20, and with shiftHours 2 it becomes 01:30:20 of the next day.
std::string FatStamp(uint16_t fatDate, uint16_t fatTime, int shiftHours) {
  int year = 1980 + (fatDate >> 9), month = (fatDate >> 5) & 0x0F, day = fatDate & 0x1F;
  int hour = fatTime >> 11, minute = (fatTime >> 5) & 0x3F, second = (fatTime & 0x1F) * 2;
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  // A stamp that is no valid moment stays as the vehicle gave it: it can only match itself.
  if (shiftHours != 0 && ymd.ok() && hour < 24) {
    // Hours are added to the day's start and the result is split into a new date and the remaining
    // hours, so a negative shift rolls back to the previous day. Minutes and seconds never change.
    const auto t = sys_days(ymd) + hours(hour + shiftHours);
    const auto dayStart = floor<days>(t);
    const year_month_day shifted{dayStart};
    year = int(shifted.year());
    month = int(unsigned(shifted.month()));
    day = int(unsigned(shifted.day()));
    hour = int(duration_cast<hours>(t - dayStart).count());
  }
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", year, month, day, hour, minute, second);
}

std::span<const uint8_t> ListEntries(std::span<const uint8_t> list, int count) {
  const size_t have = list.size() / kListEntrySize;
  // A count of zero or less gives no entries, and a trailing partial entry is never included.
  const size_t n = count <= 0 ? 0 : std::min(have, static_cast<size_t>(count));
  return list.first(n * kListEntrySize);
}

// The name is the first 7 bytes; the MP3 line reads the time at 7 and the date at 9.
std::string Mp3EntryName(const uint8_t* entry) { return FixedText(entry, 7); }

std::string Mp3ListLine(const uint8_t* entry, int shiftHours) {
  return fmt::format("{}.mp3={}", Cp1250ToUtf8(Mp3EntryName(entry)),
                     FatStamp(Little16(entry + 9), Little16(entry + 7), shiftHours));
}

// A 10-byte name, then a 3-byte extension at 10; the line reads the time at 13 and the date at 15.
std::string MoteEntryText(const uint8_t* entry) {
  return Cp1250ToUtf8(FixedText(entry, 10)) + "." + Cp1250ToUtf8(FixedText(entry + 10, 3));
}

std::string MoteListLine(const uint8_t* entry) {
  return fmt::format("{}={}", MoteEntryText(entry), FatStamp(Little16(entry + 15), Little16(entry + 13)));
}

// The name is the text before the first '='. A line without '=' or with a name that could leave
// its folder gives nothing.
std::optional<std::string> ListLineName(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string name(line.substr(0, eq));
  if (!IsPlainFileName(name)) return std::nullopt;
  return name;
}

std::optional<std::vector<std::string>> ReadIndexLines(const std::filesystem::path& path) {
  auto lines = ReadTextLines(path);
  if (!lines) return std::nullopt;
  // Lines without a usable name are dropped; a file that cannot be read gives nullopt.
  std::erase_if(*lines, [](const std::string& l) { return !ListLineName(l); });
  return lines;
}

std::vector<std::string> IndexFilesMissing(const std::vector<std::string>& index, const std::vector<std::string>& exact,
                                           const std::vector<std::string>& earlier,
                                           const std::vector<std::string>& later) {
  // Positions are shared by the three lists, and a match removes its position from all of them,
  // so each line only needs the live positions that hold it; the first of them is the match.
  std::unordered_map<std::string_view, std::set<size_t>> live;
  const std::vector<std::string>* lists[] = {&exact, &earlier, &later};
  for (const auto* list : lists)
    for (size_t k = 0; k < list->size(); ++k) live[(*list)[k]].insert(k);
  std::vector<std::string> missing;
  for (const std::string& r : index) {
    // A match consumes position k in all three lists, so one vehicle entry answers at most one
    // index line. Example: with "a=1" twice in the index, once at exact[0] and once at later[3],
    // the two lines take positions 0 and 3.
    auto it = live.find(r);
    if (it != live.end() && !it->second.empty()) {
      const size_t k = *it->second.begin();
      for (const auto* list : lists)
        if (k < list->size()) live[(*list)[k]].erase(k);
    } else if (auto name = ListLineName(r)) {
      missing.push_back(*name);
    }
  }
  return missing;
}

namespace {

// Each index line answers one vehicle entry with its key, so only the count left per key matters.
template <typename EntryText, typename LineKey>
std::vector<std::string> NotListed(const std::vector<std::string>& index, std::span<const uint8_t> entries,
                                   EntryText entryText, LineKey lineKey, std::string_view suffix) {
  std::unordered_map<std::string, size_t> left;
  for (const std::string& line : index) ++left[std::string(lineKey(line))];
  std::vector<std::string> missing;
  // The loop stops before a trailing partial entry.
  for (size_t at = 0; at + kListEntrySize <= entries.size(); at += kListEntrySize) {
    const std::string text = entryText(entries.data() + at);
    auto it = left.find(text);
    if (it != left.end() && it->second > 0)
      --it->second;
    else
      missing.push_back(text + std::string(suffix));
  }
  return missing;
}

std::string_view NamePart(std::string_view line) { return line.substr(0, line.find('=')); }

}  // namespace

std::vector<std::string> Mp3FilesNotListed(const std::vector<std::string>& index, std::span<const uint8_t> entries) {
  return NotListed(
      index, entries, [](const uint8_t* e) { return Cp1250ToUtf8(Mp3EntryName(e)); },
      [](std::string_view l) { std::string_view n = NamePart(l); return n.substr(0, n.find('.')); }, ".mp3");
}

std::vector<std::string> MoteFilesNotListed(const std::vector<std::string>& index, std::span<const uint8_t> entries) {
  // The key is the whole name with its extension, as MoteEntryText builds it.
  return NotListed(index, entries, MoteEntryText, NamePart, "");
}

}  // namespace vkt
