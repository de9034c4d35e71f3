/*
 * Turns a vehicle's fault setup into a decision for each answer. A silent vehicle sends nothing;
 * otherwise only answers of the faulted class are numbered from 1 and checked against the
 * settings.
 */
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
    // With drop_every set to 3, answers 3, 6, 9 and so on of the class are withheld; a value of 0
    // turns this off.
    d.send = !setup_.drop.contains(n) && !(setup_.dropEvery && n % setup_.dropEvery == 0);
    d.corrupt = setup_.corrupt.contains(n) || (setup_.corruptEvery && n % setup_.corruptEvery == 0);
    d.extraDelayUs = setup_.delayMs * 1000;
    d.blank = cls == AnswerClass::Data && setup_.blank.contains(n);
    if (cls == AnswerClass::Ready) {
      if (const auto it = setup_.readyValue.find(n); it != setup_.readyValue.end()) d.readyValue = it->second;
    }
  }
  if (d.send) ++sent_;
  return d;
}

}  // namespace vkt::kbxsim
