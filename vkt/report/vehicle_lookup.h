// How the report import finds the vehicle a file belongs to in the register.
// Main thread (the register is read without its locks, as the import runs there).
#pragma once

#include <cstdint>

namespace vkt {

class FleetRegister;
class TKBX3000;
class TKonfiguracja;

// The vehicle of that group number and address, seen or not.
TKBX3000* VehicleAt(const FleetRegister& fleet, const TKonfiguracja& config, int group, int address);
// The same, only when its seen byte is set.
TKBX3000* SeenVehicleAt(const FleetRegister& fleet, const TKonfiguracja& config, int group, int address);
// The first seen vehicle with that number, positions 1 … GroupsCount and slots in order.
TKBX3000* SeenVehicleNumbered(const FleetRegister& fleet, const TKonfiguracja& config, uint16_t pojNr);

}  // namespace vkt
