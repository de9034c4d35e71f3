// An event log that a benchmark empties as the main thread would, so a long run loses no
// entries to a full queue.
#pragma once

#include "vkt/core/event_log.h"

namespace vkt::bench {

class DrainedLog : public TEventLog {
 public:
  void Drain() {
    for (auto& s : slots_) s = sLogi{};
  }
};

}  // namespace vkt::bench
