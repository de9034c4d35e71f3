/*
 * Derives one vehicle's facts from its parameters, work orders and port flags, and walks the
 * register's vehicles of each configured group under the register's named mutex. VehicleSummary
 * gathers the facts into one JSON object, and the walkers feed visitors such as
 * VehicleCounts::Add.
 */
#include "vkt/app/vehicle_summary.h"

#include <algorithm>

#include "common/named_mutex.h"
#include "vkt/app/api_text.h"
#include "vkt/app/form1.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt {
// The kinds returned are relative to base, from 0 to count-1.
std::vector<int> KindsWith(const sZlecenia& z, int base, int count) {
  std::vector<int> kinds;
  for (int k = 0; k < count; ++k)
    if (z[base + k]) kinds.push_back(k);
  return kinds;
}

std::vector<int> InRangePorts(const TKBX3000& v) {
  std::vector<int> ports;
  // Ports are reported 1-based: inRange[0] is port 1.
  for (int i = 0; i < kPortCount; ++i)
    if (v.inRange[i]) ports.push_back(i + 1);
  return ports;
}

bool Blocked(const TKBX3000& v) { return std::any_of(std::begin(v.blocked), std::end(v.blocked), [](uint8_t b) { return b != 0; }); }

std::vector<int> DueKinds(const TKBX3000& v) {
  // A kind that both differs and is to be written appears once, and the sort makes the result
  // ascending: differs {2,5} and write {1,5} give {1,2,5}.
  std::vector<int> due = KindsWith(v.Zlecenia(), zlecenie::kDiffers, kFileKinds);
  for (int k : KindsWith(v.Zlecenia(), zlecenie::kWrite, kFileKinds))
    if (std::find(due.begin(), due.end(), k) == due.end()) due.push_back(k);
  std::sort(due.begin(), due.end());
  return due;
}

bool ReportWaiting(const TKBX3000& v) {
  // Either the vehicle's status bit or a pending download-report order counts as a waiting report.
  return (v.Param().status & status_bit::kReportAvailable) || v.Zlecenia()[zlecenie::kDownloadReport];
}

nlohmann::json VehicleSummary(const TKBX3000& v) {
  const sParamPojazdu& p = v.Param();
  return {{"group", p.group},
          {"address", p.address},
          {"number", p.PojNr},
          {"seen", p.seen != 0},
          {"inRange", p.inRange != 0},
          {"ports", InRangePorts(v)},
          {"blocked", Blocked(v)},
          {"due", DueKinds(v)},
          {"reportWaiting", ReportWaiting(v)},
          {"lastSeen", MomentIso(v.Stan().checkDate, v.Stan().checkTime)}};
}

void ForEachVehicleOf(TForm1& form, int position, const std::function<void(const TKBX3000&)>& visit) {
  const TKonfiguracja& cfg = form.Konfiguracja();
  // Positions are 1-based and bounded by both the configured count and kGroupPositions; any
  // position outside them visits nothing.
  if (position < 1 || position > cfg.GroupsCount || position >= kGroupPositions) return;
  const TGrupa* g = form.Grupa(position);
  if (!g) return;
  // The lock spans every visit of the group.
  NamedLock registerLock(kMutexRegisterUpdate);  // the transmission threads book into the vehicles
  // Group[position] gives how many vehicle slots to try; a slot without a vehicle is skipped.
  for (int j = 0; j < cfg.Group[position]; ++j)
    if (const TKBX3000* v = g->Vehicle(j)) visit(*v);
}

void ForEachVehicle(TForm1& form, const std::function<void(int position, const TKBX3000&)>& visit) {
  for (int p = 1; p <= form.Konfiguracja().GroupsCount && p < kGroupPositions; ++p)
    ForEachVehicleOf(form, p, [&](const TKBX3000& v) { visit(p, v); });
}

void VehicleCounts::Add(const TKBX3000& v) {
  ++known;
  // Each bool adds 0 or 1.
  inRange += v.Param().inRange != 0;
  blocked += Blocked(v);
  due += !DueKinds(v).empty();
  reports += ReportWaiting(v);
}

}  // namespace vkt
