// The calendar of a timetable file: which day type each date has. The file is read piecewise
// through a reader, so a large timetable is never loaded whole.
// Any thread (no state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace vkt {

// Reads up to count bytes at offset into buffer; returns the bytes read (0 past the end).
using ReadAtFn = std::function<size_t(uint64_t offset, uint8_t* buffer, size_t count)>;

inline constexpr size_t kTimetableHeaderSize = 219;
inline constexpr int kCalendarDescriptor = 14;

struct SectionDescriptor {
  uint32_t offset = 0;
  uint32_t length = 0;
  uint16_t elementSize = 0;
};

// Descriptor i (0 … 19) of a timetable header, high byte first.
SectionDescriptor ReadSectionDescriptor(const uint8_t* header, int i);

// The day type the calendar gives for the date (year with century), 1 when the calendar is
// empty, cut short or has no such date.
uint8_t CalendarDayType(const ReadAtFn& read, int year, int month, int day);

// The same over a file held in memory.
uint8_t CalendarDayType(std::string_view file, int year, int month, int day);

}  // namespace vkt
