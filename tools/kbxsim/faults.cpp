#include "tools/kbxsim/faults.h"

namespace vkt::kbxsim {

FaultDecision FaultInjector::Next(AnswerClass cls) {
  FaultDecision d;
  if (Silent()) {
    d.send = false;
    return d;
  }
  if (Applies(cls)) {
    const uint32_t n = ++counted_;
    d.send = !spec_.drop.contains(n) && !(spec_.dropEvery && n % spec_.dropEvery == 0);
    d.corrupt = spec_.corrupt.contains(n) || (spec_.corruptEvery && n % spec_.corruptEvery == 0);
    d.extraDelayUs = spec_.delayMs * 1000;
  }
  if (d.send) ++sent_;
  return d;
}

}  // namespace vkt::kbxsim
