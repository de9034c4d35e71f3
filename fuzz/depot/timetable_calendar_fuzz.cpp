// A timetable's header and calendar as a source folder may hold them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vkt/depot/timetable_calendar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  vkt::CalendarDayType(file, 2024, 5, 15);
  return 0;
}
