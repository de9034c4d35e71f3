/*
 * Answers the line display boards from the configuration, the group table and the per-vehicle
 * service state. Positions 1 up to kGroupPositions - 1 index the groups array, and any other
 * position yields no vehicles. Read builds one vehicle's board snapshot from its parameters,
 * orders, port fields and write progress.
 */
#include "vkt/net/register_board_fleet.h"

#include "vkt/core/konfiguracja.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/link/vehicle_service_state.h"

namespace vkt {

RegisterBoardFleet::RegisterBoardFleet(const TKonfiguracja& config,
                                       const std::array<TGrupa*, kGroupPositions>& groups,
                                       VehicleServiceStates& service, KindTable kinds)
    : config_(config), groups_(groups), service_(service), kinds_(std::move(kinds)) {}

int RegisterBoardFleet::GroupsCount() const { return config_.GroupsCount; }

// Position 1 is the configured first group, so with FirstGroup 20, position 3 is group 22.
int RegisterBoardFleet::GroupNumber(int position) const { return config_.FirstGroup + position - 1; }

int RegisterBoardFleet::VehicleCount(int position) const {
  return position >= 1 && position < kGroupPositions ? config_.Group[position] : 0;
}

const TKBX3000* RegisterBoardFleet::Vehicle(int position, int slot) const {
  const TGrupa* group = position >= 1 && position < kGroupPositions ? groups_[position] : nullptr;
  return group ? group->Vehicle(slot) : nullptr;
}

BoardVehicleState RegisterBoardFleet::Read(const TKBX3000& v) const {
  BoardVehicleState s;
  s.number = v.Param().PojNr;
  s.inUse = s.number != 0;
  for (int p = 0; p < kPortCount; ++p)
    if (v.inRange[p]) s.listFlags |= uint8_t(1u << p);
  // With ownerPort 3 only bit 2 (0x04) is set. An owner outside 1 … kPortCount falls back to every
  // port the vehicle is in range of.
  s.jobFlags = v.ownerPort >= 1 && v.ownerPort <= kPortCount ? uint8_t(1u << (v.ownerPort - 1)) : s.listFlags;
  const sZlecenia orders = v.Zlecenia();
  bool pending = orders[zlecenie::kDownloadReport] != 0;
  // A pending report download or any write order clears ready. dueMarked also needs the write
  // order to be for a marked kind.
  for (int k = 0; k < kFileKinds; ++k) {
    if (!orders[zlecenie::kWrite + k]) continue;
    pending = true;
    if (kinds_.marked[k] && v.TypSterownika(k)) s.dueMarked = true;
  }
  s.ready = !pending;
  s.inService = v.InService();
  s.statusBit1 = (v.Param().status & 0x02) != 0;
  s.minusMarker = v.blockedEverywhere != 0;
  s.percent = service_.For(&v).progress.load();
  return s;
}

std::string RegisterBoardFleet::KindName(int kind) const {
  return kind >= 0 && kind < kFileKinds ? kinds_.displayName[kind] : std::string();
}

}  // namespace vkt
