// The file sets the main window reaches: each running transmission thread refreshes its own
// when the new-file watcher asks; the window's own scan feeds the copies UstalToDo works on.
#include "vkt/app/form1.h"
#include "vkt/depot/pliki.h"
#include "vkt/link/register_walk.h"
#include "vkt/link/tran.h"
#include "vkt/fleet/fleet_register.h"

namespace vkt {

namespace {

// A thread that does not get to a refresh in this time (its port is gone, say) does it later.
constexpr std::chrono::seconds kThreadRefreshLimit{10};

}  // namespace

TPliki* TForm1::SlotZeroPliki() const { return mainSets_.get(); }

bool TForm1::RefreshSlotSets(int slot, bool regenerateMp3) {
  // The threads keep their own sets and staged files; they refresh them between two turns.
  bool changed = false;
  bool threadDid = false;
  if (const auto t = Transmisja(slot)) {
    if (const auto result = t->RefreshSets(regenerateMp3, true, kThreadRefreshLimit)) {
      changed = *result;
      threadDid = true;
    }
  }
  if (slot != 0) return changed;
  // The window keeps a scan of its own for the work-order copies and the file-set report.
  sync_.Call([&] {
    if (!mainSets_) mainSets_ = std::make_unique<TPliki>(0, false, ctx_->depot);
    const RefreshHooks vehicles = RegisterRefreshHooks(
        [this](int position) { return register_ ? register_->Group(position) : nullptr; }, config_.GroupsCount,
        IrdaMode());
    changed = mainSets_->RefreshAll(regenerateMp3 && !threadDid, !threadDid, vehicles) || changed;
  });
  return changed;
}

}  // namespace vkt
