// WindowWorkOrders: the main window's way to the work-order determination and the new-file
// watcher of the server that TForm1 built.
// Main thread only.
#pragma once

#include "vkt/ui/work_order_controls.h"

namespace vkt {

class TForm1;

class WindowWorkOrders final : public WorkOrderControls {
 public:
  explicit WindowWorkOrders(TForm1& form) : form_(form) {}

  bool UstalToDo() override;
  void RequestWorkOrders() override;
  void EnableFindNewFile(bool on) override;
  void FindNewFile() override;

 private:
  TForm1& form_;
};

}  // namespace vkt
