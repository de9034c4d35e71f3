/*
 * Forwards the work-order controls to the window: the determination runs on a copy of the
 * register's file sets, and the new-file calls do nothing while there is no watcher.
 */
#include "vkt/app/window_work_orders.h"

#include "vkt/app/form1.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/looknewfile.h"
#include "vkt/fleet/register_context.h"
#include "vkt/fleet/work_orders.h"

namespace vkt {

bool WindowWorkOrders::UstalToDo() {
  // Without a register there is nothing to determine, and true is returned.
  if (!form_.Register()) return true;
  const FileSetCopies copies = form_.Rejestr().fileSets;
  return !vkt::UstalToDo(form_.Rejestr(), form_.Register()->mGrupy, &copies);
}

void WindowWorkOrders::RequestWorkOrders() {
  if (TLookNewFile* w = form_.LookNewFile()) w->RequestWorkOrders();
}

void WindowWorkOrders::EnableFindNewFile(bool on) {
  if (TLookNewFile* w = form_.LookNewFile()) w->SetButtonEnabled(on);
}

void WindowWorkOrders::FindNewFile() { form_.FindNewFileButtonClick(); }

}  // namespace vkt
