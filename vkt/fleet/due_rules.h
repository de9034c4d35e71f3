// The rule that decides, per file kind, whether a vehicle's held file is due for a new one: the
// work-order determination applies it to the orders, and the data API shows it to people.
// Any thread; the caller holds whatever keeps the vehicle still (the register lock or the main
// loop).
#pragma once

#include <cstdint>

#include "vkt/fleet/records.h"

namespace vkt {

class TKBX3000;

enum class DueRule {
  kUnsupported,        // the controller does not take this kind
  kAdvertAssigned,     // kind 5 with an advertisement assigned to this vehicle
  kDeviceList,         // MP3 and MOTE: compared file by file when their lists are read
  kNoFileInSet,        // the vehicle's file set has no file of this kind
  kHeldOlder,          // the set's version is newer than the held one
  kHeldCurrent,        // the held version is the set's or newer
};

struct KindDue {
  DueRule rule = DueRule::kHeldCurrent;
  bool due = false;         // the differs mark is set
  bool writeOrder = false;  // the write order is set (else left as it is when due)
  bool clear = false;       // the write order and the differs mark are cleared
  bool erase = false;       // the delete order of kind 5 is set instead (a pending erase)
  uint32_t held = 0;        // date word × 256 + number
  uint32_t target = 0;      // the set's or the assigned version
};

// serviceMode: orders are left to the operator; writeAutomatically: the kind's switch.
KindDue DecideKind(const TKBX3000& v, int kind, const sWszystkiePliki& set, bool serviceMode, bool writeAutomatically);

// Puts a decision into the vehicle's work orders.
void ApplyKindDue(sZlecenia& orders, int kind, const KindDue& d);

}  // namespace vkt
