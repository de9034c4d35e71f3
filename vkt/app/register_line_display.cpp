/*
 * Answers the line display's questions from the configuration and the vehicle register. Group
 * counts and numbers come from the configuration, and vehicles come from the register's groups.
 * Read builds a board state from copies of a vehicle's parameters and work orders.
 */
#include "vkt/app/register_line_display.h"

#include "vkt/core/konfiguracja.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt {

int RegisterLineDisplay::GroupsCount() const { return config_.GroupsCount; }

// Positions count from 1: with FirstGroup 20, position 3 is group 22.
int RegisterLineDisplay::GroupNumber(int position) const { return config_.FirstGroup + position - 1; }

int RegisterLineDisplay::VehicleCount(int position) const {
  // Position 0 and positions at or above kGroupPositions give 0 instead of indexing Group.
  return position >= 1 && position < kGroupPositions ? config_.Group[position] : 0;
}

const TKBX3000* RegisterLineDisplay::Vehicle(int position, int slot) const {
  const TGrupa* g = register_.Group(position);
  return g ? g->Vehicle(slot) : nullptr;
}

BoardVehicleState RegisterLineDisplay::Read(const TKBX3000& v) const {
  BoardVehicleState s;
  const sParamPojazdu p = v.ParamCopy();
  s.number = p.PojNr;
  s.inUse = p.PojNr != 0;
  // A board follows the port of the same number.
  for (int port = 0; port < kPortCount; ++port)
    if (v.inRange[port]) s.listFlags |= static_cast<uint8_t>(1u << port);
  s.jobFlags = s.listFlags;
  bool due = false;
  const sZlecenia z = v.ZleceniaCopy();
  // The loop stops at the first file kind with a nonzero write order, so ready and dueMarked are
  // always opposites.
  for (int k = 0; k < kFileKindCount && !due; ++k) due = z[zlecenie::kWrite + k] != 0;
  s.ready = !due;
  s.dueMarked = due;
  s.statusBit1 = (p.status & 0x02) != 0;
  return s;
}

std::string RegisterLineDisplay::KindName(int kind) const {
  return kind >= 0 && kind < kFileKindCount ? names_.displayName[kind] : std::string();
}

}  // namespace vkt
