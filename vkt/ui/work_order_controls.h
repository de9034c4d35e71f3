// What the main window's commands ask of the work-order determination and of the new-file
// watcher that keeps the work orders up to date; the server's root implements it over its parts.
// Main thread only.
#pragma once

namespace vkt {

class WorkOrderControls {
 public:
  virtual ~WorkOrderControls() = default;
  // Determines every vehicle's work orders now; false when it could not take its locks.
  virtual bool UstalToDo() = 0;
  // Has the new-file watcher determine them again at its next pass.
  virtual void RequestWorkOrders() = 0;
  // The watcher's "find new files" button: enabled with the vehicle buttons, and pressed.
  virtual void EnableFindNewFile(bool on) = 0;
  virtual void FindNewFile() = 0;
};

}  // namespace vkt
