// Decides, answer by answer, what a vehicle's fault settings do to its answers.
// Owned by one simulated vehicle; called from the simulator's loop thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/kbxsim/fleet.h"

namespace vkt::kbxsim {

struct FaultDecision {
  bool send = true;
  bool corrupt = false;
  uint32_t extraDelayUs = 0;
  bool blank = false;                   // a data answer's data become 0xFF
  std::optional<uint16_t> readyValue;   // a ready answer asks for this block
};

class FaultInjector {
 public:
  explicit FaultInjector(const FaultSetup& setup) : setup_(setup) {}

  // Whether the class of answer is one the faults apply to.
  bool Applies(AnswerClass cls) const { return !setup_.only || *setup_.only == cls; }
  // Called once for every answer the vehicle would send, in order.
  FaultDecision Next(AnswerClass cls);
  bool Silent() const { return setup_.silentAfter && sent_ >= *setup_.silentAfter; }
  uint32_t Sent() const { return sent_; }

 private:
  FaultSetup setup_;
  uint32_t sent_ = 0;     // answers that went out
  uint32_t counted_ = 0;  // answers of the faulted class, for the drop and corrupt numbers
};

}  // namespace vkt::kbxsim
