/*
 * Keeps two bounded queues of antenna events, one per location server. Record builds one
 * TAntennaInfo from the port flags, the vehicle record and the clock and appends it to both lists
 * under the write lock and then the read lock; Take and Size hold only the read lock.
 */
#include "vkt/fleet/antenna_events.h"

#include "common/named_mutex.h"

namespace vkt {

AntennaEventLists::AntennaEventLists(int cntRec, const Clock& clock) : cntRec_(cntRec), clock_(clock) {}

void AntennaEventLists::Record(const uint8_t (&portFlags)[kPortCount], const sParamPojazdu& record) {
  NamedLock write(kMutexAntennaWrite);
  NamedLock read(kMutexAntennaRead);
  TAntennaInfo info;
  // Only a flag of exactly 1 counts as present; any other value gives 0.
  for (int p = 0; p < kPortCount; ++p) info.ports[p] = portFlags[p] == 1 ? 1 : 0;
  info.group = record.group;
  info.address = record.address;
  info.number = record.PojNr;
  info.time = clock_.Now();
  info.line = record.line;
  info.brigade = record.brigade;
  info.extraWord = record.extraWord;
  info.status = record.status;
  for (auto& list : lists_) {
    // Trimmed before the push, so with cntRec 3 a list of 4 drops to 3 and grows back to 4: at
    // most cntRec + 1 records.
    if (static_cast<int>(list.size()) > cntRec_) list.pop_front();
    list.push_back(info);
  }
}

std::optional<TAntennaInfo> AntennaEventLists::Take(int list) {
  // A bad list number returns before the lock is taken.
  if (list < 0 || list >= kLists) return std::nullopt;
  NamedLock read(kMutexAntennaRead);
  if (lists_[list].empty()) return std::nullopt;
  TAntennaInfo info = lists_[list].front();
  lists_[list].pop_front();
  return info;
}

int AntennaEventLists::Size(int list) const {
  if (list < 0 || list >= kLists) return 0;
  NamedLock read(kMutexAntennaRead);
  return static_cast<int>(lists_[list].size());
}

}  // namespace vkt
