// The lines of the report summary: the header every list starts with, and one line per vehicle
// with what it holds. Lines are UTF-8; the summary writes them as Windows-1250.
// Any thread (no state; a vehicle line clears the vehicle's number-change stamp it prints).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vkt/fleet/records.h"

namespace vkt {

// Language text n.
using TextOf = std::function<std::string(int)>;

// Six name lines, the generation line with the general set's current files, an empty line and
// the column line.
std::vector<std::string> SummaryHeader(const std::string (&names)[6], std::chrono::system_clock::time_point now,
                                       const sWszystkiePliki& general, const TextOf& text);

// "File-normal", "File-group-test", … by the low three bits of the type word.
std::string FileSetName(uint16_t typeWord);
// A stamp of the register (days since 1899-12-30 with the time as fraction) as
// "YYYY-MM-DD    HH:MM:SS".
std::string StampText(double stamp);

// What one vehicle line says and which further lists it belongs to.
struct VehicleLine {
  std::string text;
  bool invalidFile = false;  // a write order of kinds 0 … 6 or 8 is pending
  bool lateReport = false;   // its last report is more than minHourGetRaport hours old
};
struct SummaryVehicle {
  int group = 0;
  const sParamPojazdu& param;
  const sKonfigPojazdu& konfig;
  const sZlecenia& zlecenia;
  sStanPojazdu& stan;  // the number-change stamp is cleared once printed
};
// running: 1 for the first vehicle listed; nowStamp: the current moment as a register stamp.
VehicleLine BuildVehicleLine(int running, SummaryVehicle vehicle, double nowStamp, int minHourGetRaport);

}  // namespace vkt
