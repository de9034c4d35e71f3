// TMasterTrans: the master transmission. It wakes the transmission threads in turn, never two
// ports that share the air at once, and steers long transfers through their permission: while a
// transfer waits it hands out short polling turns to the transferring port and its partners
// (location questioning), then gives the permission back within the time budget.
// Construction, Start and Stop: the owner's thread. BuildLists, RunIteration, Lists and Iteration:
// the owner's thread while the loop is not running. RequestStamp and the permission request
// handler it installs: any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "vkt/fleet/grplist.h"
#include "vkt/link/transm_port.h"
#include "vkt/link/turn_bell.h"

namespace vkt {

class TKonfiguracja;
class TEventLog;

class TMasterTrans {
 public:
  static constexpr int kPorts = 8;
  static constexpr int kPaceMs = 10;
  static constexpr int kWithdrawLimitMs = 10000;
  static constexpr int64_t kTurnBudgetMs = 1800;
  static constexpr int64_t kPermissionBudgetMs = 1900;
  static constexpr int kPartnerPauseMs = 1000;
  // While no port wants anything the loop sleeps on the threads' bell instead of keeping its
  // pace, and looks at least this often all the same (every change that gives it work rings;
  // this only bounds a miss).
  static constexpr int kIdleLookMs = 1000;

  // The thread in a port's slot (index 0 … 7) at the moment of the call, or null. A hung
  // thread may be replaced meanwhile: the shared hold keeps it alive for the call, and the master
  // never keeps what this returns beyond it.
  using PortSlot = std::function<std::shared_ptr<TransmPort>(int index)>;
  // Milliseconds of a steady counter; the same counter the threads stamp their requests with.
  using CounterMs = std::function<int64_t()>;

  // Clears the request stamps and installs the permission request handler in every slot's
  // thread. A thread put into a slot later does not get the handler.
  // bell: rung by the threads when the master may find work; without it the loop keeps its pace.
  TMasterTrans(const TKonfiguracja& config, TEventLog& log, PortSlot slots, CounterMs counter = SteadyMs,
               TurnBell* bell = nullptr);
  ~TMasterTrans();
  TMasterTrans(const TMasterTrans&) = delete;
  TMasterTrans& operator=(const TMasterTrans&) = delete;

  // Builds the time-sharing lists and runs the loop on a thread of its own, one iteration every
  // kPaceMs.
  void Start();
  // Ends the loop within one iteration and waits for it.
  void Stop();

  // What the loop's thread does first: takes the step time and builds the time-sharing lists
  // from the ports open now.
  void BuildLists();
  // One guarded iteration of the loop, without its pause.
  void RunIteration();

  // The time-sharing lists in their current (wake or turn recency) order.
  const std::vector<TGrpList>& Lists() const { return lists_; }
  // Iterations between two withdrawals of a transfer's permission.
  int64_t WithdrawEvery() const { return step_ / 10; }
  int64_t Iteration() const { return i_; }
  // True when the last iteration woke nobody and no port is transferring or asks for anything:
  // nothing changes until a thread rings.
  bool PortsWantNothing() const { return wantNothing_.load(); }
  // The permission request handler's stamp of a port (0 before its first request).
  int64_t RequestStamp(int index) const;

  static int64_t SteadyMs();

 private:
  using Stamps = std::array<std::atomic<int64_t>, kPorts>;

  void Iterate();
  void NormalTurns();
  void MarkFree();
  void LocationTurns();
  void PartnerTurn(TransmPort& owner, int ownerIndex, const TGrpList& list);

  std::shared_ptr<TransmPort> Thread(int index) const;
  std::shared_ptr<TransmPort> Partner(const TGrpList& list, int k) const;
  const TGrpList* ListOf(int index) const;
  bool Busy(const TransmPort* t) const;
  bool AnyPartnerBusy(const TGrpList& list) const;
  void ClearMarks(const TGrpList& list);
  // The port that just got a turn goes to the back of the order: top for it, one less for every
  // other thread above 0.
  void MoveToBack(int index, bool wake, uint8_t top);
  void SortListsBy(bool wake);
  void SortPartnersByTurn(TGrpList& list) const;
  int64_t MsSinceStamp(int index) const;

  const TKonfiguracja& config_;
  TEventLog& log_;
  PortSlot slots_;
  CounterMs counter_;
  // Shared with the handlers in the threads, so that a late request never writes into a master
  // that is gone.
  std::shared_ptr<Stamps> stamps_;

  std::vector<TGrpList> lists_;
  int64_t i_ = 0;
  int64_t step_ = 10;
  std::array<bool, kPorts> free_{};
  int lastGranted_ = -1;  // port index; the thread in its slot is asked
  TurnBell* bell_;
  bool woken_ = false;
  std::atomic<bool> wantNothing_{false};  // read by observers while the loop runs

  std::jthread thread_;
};

}  // namespace vkt
