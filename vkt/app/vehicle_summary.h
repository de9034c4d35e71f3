// One vehicle's facts as the data API and the console's fleet table show them: in which ports'
// range it is, whether it is blocked, which file kinds are due, whether a report waits, and the
// summary object of a vehicle list.
// Main loop only (it reads the register as the window does).
#pragma once

#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "vkt/fleet/records.h"

namespace vkt {

class TForm1;
class TKBX3000;

// The kinds k below count whose order z[base + k] is set.
std::vector<int> KindsWith(const sZlecenia& z, int base, int count);
std::vector<int> InRangePorts(const TKBX3000& v);
bool Blocked(const TKBX3000& v);
// Kinds the work orders would write or hold out of date, ascending.
std::vector<int> DueKinds(const TKBX3000& v);
bool ReportWaiting(const TKBX3000& v);
nlohmann::json VehicleSummary(const TKBX3000& v);

// The vehicles of the configured group at a position (1-based), in register order.
void ForEachVehicleOf(TForm1& form, int position, const std::function<void(const TKBX3000&)>& visit);
// The vehicles of every configured group, in register order, with their group's position.
void ForEachVehicle(TForm1& form, const std::function<void(int position, const TKBX3000&)>& visit);

// How many of the vehicles added are in range, blocked, have files due or a report waiting.
struct VehicleCounts {
  int known = 0, inRange = 0, blocked = 0, due = 0, reports = 0;
  void Add(const TKBX3000& v);
};

}  // namespace vkt
