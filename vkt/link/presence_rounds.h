// PresenceRounds: the polling half of a group turn. The group's presence rounds with their
// answer windows, the hand-over of the answers to the vehicle register under its lock, and the
// single polls of one vehicle (PytaniePojazd) that the vehicle tasks and transfers make.
// Its own transmission thread; ServiceWindowMs: any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "vkt/link/frames.h"

namespace vkt {

struct PortContext;
struct TransmissionContext;
class TKonfiguracja;
class TKBX3000;
struct sParamPojazdu;

class PresenceRounds {
 public:
  explicit PresenceRounds(PortContext& port);

  // The group a turn polled, for the vehicle service that follows.
  struct Polled {
    int group = 0;
    int position = 0;
    bool onRequest = false;  // a turn on request or a nested one: no vehicle service follows
  };
  // The polling of ObsluzGrupe(group, rounds): rounds presence rounds (at least one), each
  // followed by the register update. On request the group is the one after the master's.
  Polled Poll(int group, int rounds);
  // Polls one vehicle (0xFF), or searches for its TWX gateway (0xF8) or MOTE device (0xF6):
  // 0 when it answered, 1 when not.
  int PytaniePojazd(TKBX3000& v, uint8_t type);
  // The expected length of a presence round of the thread's next group.
  int ServiceWindowMs(bool single) const;

 private:
  void PresenceRound(const PresenceQuery& base, int vehicles);
  void AktualizacjaBazy();
  void TakeRegisterLock(const char* who, const std::function<void()>& work, bool retry);
  PresenceQuery QueryFor(const sParamPojazdu& p, uint8_t type) const;

  PortContext& port_;
  TransmissionContext& ctx_;
  const TKonfiguracja& cfg_;
  int servedGroup_ = 0;  // the group of the running turn (the master's on request)
  std::atomic<uint8_t> queryOffset_{0}, querySlot_{0};  // bytes 4 and 5 of the last query
};

}  // namespace vkt
