#include "vkt/core/event_log.h"

#include "common/named_mutex.h"

namespace vkt {

int TEventLog::Queue(std::string_view text, int kind, int port, bool withTime) {
  NamedLock lock(kMutexLogQueue);
  for (int i = 0; i < kSlots; ++i) {
    sLogi& slot = slots_[i];
    if (slot.busy || slot.ready) continue;
    slot.busy = 1;
    slot.text = std::string(text);
    slot.kind = static_cast<uint8_t>(kind);
    slot.withTime = withTime ? 1 : 0;
    slot.time = CurrentMoment();
    slot.port = static_cast<uint8_t>(port);
    slot.ready = 1;
    return i;
  }
  return -1;
}

void TEventLog::SetCurrentMoment(std::chrono::system_clock::time_point now) {
  moment_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
}

std::chrono::system_clock::time_point TEventLog::CurrentMoment() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(moment_ns_.load())));
}

}  // namespace vkt
