/*
 * Builds the hooks a register refresh uses. forEachVehicle hands each present vehicle's parameter,
 * state and work-order blocks to the visitor, taking the named register lock separately for each
 * vehicle, and betweenGroups is passed through unchanged. In IrDA mode only slot 0 of position 0
 * is visited; otherwise every slot of positions 1 to groupsCount below kGroupPositions is visited,
 * and position 0 never is.
 */
#include "vkt/link/register_walk.h"

#include "common/named_mutex.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt {

RefreshHooks RegisterRefreshHooks(std::function<TGrupa*(int position)> group, int groupsCount, bool irda,
                                  std::function<void()> betweenGroups) {
  RefreshHooks hooks;
  hooks.betweenGroups = std::move(betweenGroups);
  hooks.forEachVehicle = [group = std::move(group), groupsCount, irda](
                             const std::function<void(VehicleFiles&)>& visit) {
    const auto visitVehicle = [&](TKBX3000* v) {
      if (!v) return;
      // One vehicle at a time: the transmission threads book into the same blocks.
      NamedLock lock(kMutexRegisterUpdate);
      VehicleFiles files{v->Param(), v->Stan(), v->Zlecenia()};
      visit(files);
    };
    if (irda) {
      if (TGrupa* g = group(0)) visitVehicle(g->Vehicle(0));
      return;
    }
    for (int p = 1; p <= groupsCount && p < kGroupPositions; ++p) {
      TGrupa* g = group(p);
      if (!g) continue;
      for (int i = 0; i < kVehicleSlots; ++i) visitVehicle(g->Vehicle(i));
    }
  };
  return hooks;
}

}  // namespace vkt
