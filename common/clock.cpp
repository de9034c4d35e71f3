/*
 * Gives the shared wall clock and turns a local calendar date and time into a clock moment.
 */
#include "common/clock.h"

#include <ctime>

namespace vkt {

SystemClock& SystemClock::Instance() {
  static SystemClock clock;
  return clock;
}

ManualClock::time_point ManualClock::LocalMoment(int year, int month, int day, int hour, int minute,
                                                 int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // Minus one lets mktime decide whether daylight saving applies at that local time.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

}  // namespace vkt
