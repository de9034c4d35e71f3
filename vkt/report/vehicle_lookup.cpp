/*
 * Finds vehicle objects in the fleet register, either by group number and address or by vehicle
 * number among the vehicles marked seen.
 */
#include "vkt/report/vehicle_lookup.h"

#include "vkt/core/konfiguracja.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt {

TKBX3000* VehicleAt(const FleetRegister& fleet, const TKonfiguracja& config, int group, int address) {
  // Maps the group number to a 1-based register position. For example, with FirstGroup 10, group
  // 12 gives position 3; positions outside 1…GroupsCount and addresses below 1 give null.
  const int position = group - config.FirstGroup + 1;
  if (position < 1 || position > config.GroupsCount || address < 1) return nullptr;
  const TGrupa* grupa = fleet.Group(position);
  return grupa ? grupa->FindAddress(address) : nullptr;
}

TKBX3000* SeenVehicleAt(const FleetRegister& fleet, const TKonfiguracja& config, int group, int address) {
  TKBX3000* v = VehicleAt(fleet, config, group, address);
  return v && v->Param().seen ? v : nullptr;
}

TKBX3000* SeenVehicleNumbered(const FleetRegister& fleet, const TKonfiguracja& config, uint16_t pojNr) {
  // The scan also stops before kGroupPositions, whatever GroupsCount says, and returns the first
  // match in position and slot order.
  for (int position = 1; position <= config.GroupsCount && position < kGroupPositions; ++position) {
    const TGrupa* grupa = fleet.Group(position);
    if (!grupa) continue;
    for (int slot = 0; slot < kVehicleSlots; ++slot) {
      TKBX3000* v = grupa->Vehicle(slot);
      if (v && v->Param().seen && v->Param().PojNr == pojNr) return v;
    }
  }
  return nullptr;
}

}  // namespace vkt
