/*
 * Finds a date's day type in a timetable's calendar section. The 219-byte header is read,
 * descriptor 14 gives the section's offset, length and element size, and the elements are scanned
 * for a packed date followed by a day-type byte. The in-memory overload wraps a string_view in the
 * same reader.
 */
#include "vkt/depot/timetable_calendar.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vkt {

namespace {

uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Big16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

constexpr size_t kDescriptorsAt = 19;
constexpr size_t kDescriptorSize = 10;

}  // namespace

SectionDescriptor ReadSectionDescriptor(const uint8_t* header, int i) {
  // Ten bytes each from byte 19: descriptor 14 sits at bytes 159 to 168, and descriptor 19 ends at
  // byte 219, the header size.
  const uint8_t* d = header + kDescriptorsAt + kDescriptorSize * i;
  return {Big32(d), Big32(d + 4), Big16(d + 8)};
}

uint8_t CalendarDayType(const ReadAtFn& read, int year, int month, int day) {
  std::array<uint8_t, kTimetableHeaderSize> header{};
  // A short file reads as zero-padded, as the header was read into a cleared buffer.
  read(0, header.data(), header.size());
  const SectionDescriptor cal = ReadSectionDescriptor(header.data(), kCalendarDescriptor);
  // Any zero field means no calendar; a zero element size would also divide by zero below.
  if (cal.offset == 0 || cal.length == 0 || cal.elementSize == 0) return 1;
  // A partial last element is ignored: length 100 with size 3 gives 33 elements.
  const uint32_t count = cal.length / cal.elementSize;
  for (uint32_t j = 0; j < count; ++j) {
    uint8_t e[3];
    // A calendar running past the end of the file ends where the file ends.
    if (read(uint64_t(cal.offset) + uint64_t(j) * cal.elementSize, e, 3) < 3) break;
    const uint16_t w = Big16(e);
    // Bits 15–9 are years since 2000, 8–5 the month, 4–0 the day: bytes 0x32 0x6F give 2025-03-15.
    // The first matching element wins.
    if (2000 + (w >> 9) == year && ((w >> 5) & 0x0F) == month && (w & 0x1F) == day) return e[2];
  }
  return 1;
}

uint8_t CalendarDayType(std::string_view file, int year, int month, int day) {
  ReadAtFn read = [file](uint64_t offset, uint8_t* buffer, size_t count) -> size_t {
    if (offset >= file.size()) return 0;
    // Copies only what the file holds from offset, so the last read may come back short.
    const size_t n = std::min<uint64_t>(count, file.size() - offset);
    std::memcpy(buffer, file.data() + offset, n);
    return n;
  };
  return CalendarDayType(read, year, month, day);
}

}  // namespace vkt
