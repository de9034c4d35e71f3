// The line display boards' view of the vehicle register: groups in board order, and per vehicle
// its number, the boards of the ports it is in range of, and whether files are still due.
// Any thread: reads whole fields of vehicles that the transmission threads change; the answer
// record and the work orders as copies under the register lock.
#pragma once

#include <array>
#include <string>

#include "vkt/depot/file_kinds.h"
#include "vkt/net/line_display_fleet.h"

namespace vkt {

class TKonfiguracja;
class FleetRegister;

class RegisterLineDisplay final : public LineDisplayFleet {
 public:
  RegisterLineDisplay(const TKonfiguracja& config, const FleetRegister& reg, FileKindNames names)
      : config_(config), register_(reg), names_(std::move(names)) {}

  int GroupsCount() const override;
  int GroupNumber(int position) const override;
  int VehicleCount(int position) const override;
  const TKBX3000* Vehicle(int position, int slot) const override;
  BoardVehicleState Read(const TKBX3000& vehicle) const override;
  std::string KindName(int kind) const override;

 private:
  const TKonfiguracja& config_;
  const FleetRegister& register_;
  FileKindNames names_;
};

}  // namespace vkt
