// One vehicle's facts as the data API and the console's fleet table show them: in which ports'
// range it is, whether it is blocked, which file kinds are due, whether a report waits, and the
// summary object of a vehicle list.
// Main loop only (it reads the register as the window does).
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "vkt/fleet/records.h"

namespace vkt {

class TKBX3000;

// The kinds k below count whose order z[base + k] is set.
std::vector<int> KindsWith(const sZlecenia& z, int base, int count);
std::vector<int> InRangePorts(const TKBX3000& v);
bool Blocked(const TKBX3000& v);
// Kinds the work orders would write or hold out of date, ascending.
std::vector<int> DueKinds(const TKBX3000& v);
bool ReportWaiting(const TKBX3000& v);
nlohmann::json VehicleSummary(const TKBX3000& v);

}  // namespace vkt
