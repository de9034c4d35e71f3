// The checks the group service makes before it writes a due file into a vehicle, apart from the
// due rule itself: whether the vehicle may be served on a port, which timetable or tariff bank
// of a pair goes first, whether the KZT Norden application takes a kind, and whether a port
// writes a kind on its own. The service and the data API's "why is this file due" both ask them.
// Any thread; the caller keeps the vehicle still.
#pragma once

#include <cstdint>

#include "vkt/fleet/records.h"

namespace vkt {

class TKBX3000;

enum class ServeBar {
  kNone,         // served on this port
  kNotInRange,
  kBlocked,      // blocked on this port after failures (until the block expires)
  kOtherOwner,   // another port of the shared air time serves it
  kHeldBack,     // the server holds it back after a failed operation
};

ServeBar ServeBarOn(const TKBX3000& v, int port);

// Bank pair a, a + 1 (0: timetables, 2: tariffs): the kind written next, -1 none. hold: the
// kinds kept from being chosen in this pass. noProgRJ: [Main] NoProgRJ.
int ChooseBankOf(const TKBX3000& v, const bool hold[2], int a, bool noProgRJ, bool serviceMode);

// The kinds the KZT Norden application takes (bits 0-1 of configuration byte 53 are the device flags).
bool KztNordenTakes(int kind, uint8_t deviceFlags);

// A write order is carried out on a port without the operator: kinds with the write-automatically
// switch on ports with programming enabled; in service mode every kind on every port.
bool PortWritesKind(bool writeAutomatically, bool portProgramming, bool serviceMode);

}  // namespace vkt
