// The file sets the main window reaches: the file-set manager of each running transmission
// thread (rescanned by the new-file watcher) and the copies UstalToDo works on.
#include "vkt/core/form1.h"
#include "vkt/depot/pliki.h"
#include "vkt/link/tran.h"

namespace vkt {

namespace {

// The thread's file-set manager, where the thread lends it out.
template <class Thread>
TPliki* PlikiOf(Thread* t) {
  if constexpr (requires { t->Pliki(); }) return t ? t->Pliki() : nullptr;
  else return nullptr;
}

}  // namespace

TPliki* TForm1::SlotZeroPliki() const { return PlikiOf(Transmisja(0)); }

bool TForm1::RefreshSlotSets(int slot, bool regenerateMp3) {
  if (TPliki* p = PlikiOf(Transmisja(slot))) return p->RefreshAll(regenerateMp3, true);
  if (slot != 0) return false;
  // Without the thread's own manager the window keeps a scan of its own for the copies.
  bool changed = false;
  SyncFromWorker([&] {
    if (!mainSets_) mainSets_ = std::make_unique<TPliki>(0, false, ctx_->depot);
    changed = mainSets_->RefreshAll(regenerateMp3, true);
  });
  return changed;
}

}  // namespace vkt
