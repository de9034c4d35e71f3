// The line display boards' view of the server's own register. Board i stands for port i + 1:
// a vehicle is listed on the boards of the ports it is in range of, and its jobs go to the board
// of the port that serves it (its owner port; the listed boards while it has none). It counts as
// in use once its number is known, as ready when no write or report order is left on it, and
// carries the "-" mark while it is blocked on every port. The percentage is the progress of the
// file being written to it.
// Any thread: reads whole fields of the vehicles without a lock, as the boards always have.
#pragma once

#include <array>
#include <string>

#include "vkt/fleet/records.h"
#include "vkt/net/line_display_fleet.h"

namespace vkt {

class TKonfiguracja;
class TGrupa;
class VehicleServiceStates;

class RegisterBoardFleet final : public LineDisplayFleet {
 public:
  struct KindTable {
    std::array<std::string, kFileKinds> displayName;
    std::array<bool, kFileKinds> marked{};  // a due file of the kind earns the "!" mark
  };

  // groups: position 0 the all-groups view, 1 … GroupsCount the groups.
  RegisterBoardFleet(const TKonfiguracja& config, const std::array<TGrupa*, kGroupPositions>& groups,
                     VehicleServiceStates& service, KindTable kinds);

  int GroupsCount() const override;
  int GroupNumber(int position) const override;
  int VehicleCount(int position) const override;
  const TKBX3000* Vehicle(int position, int slot) const override;
  BoardVehicleState Read(const TKBX3000& vehicle) const override;
  std::string KindName(int kind) const override;

 private:
  const TKonfiguracja& config_;
  const std::array<TGrupa*, kGroupPositions>& groups_;
  VehicleServiceStates& service_;
  KindTable kinds_;
};

}  // namespace vkt
