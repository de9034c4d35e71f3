#include "vkt/link/mastertrans.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/konfiguracja.h"

namespace vkt {

namespace {

// A DivTimePort entry as a port number 1 … 8, or 0 for anything else.
int PortNumber(const std::string& entry) {
  const std::string text = Trim(entry);
  if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  const int q = std::stoi(text);
  return q >= 1 && q <= TMasterTrans::kPorts ? q : 0;
}

}  // namespace

int64_t TMasterTrans::SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TMasterTrans::TMasterTrans(const TKonfiguracja& config, TEventLog& log, PortSlot slots, CounterMs counter,
                           TurnBell* bell)
    : config_(config), log_(log), slots_(std::move(slots)), counter_(std::move(counter)),
      stamps_(std::make_shared<Stamps>()), bell_(bell) {
  for (auto& stamp : *stamps_) stamp.store(0);
  for (int index = 0; index < kPorts; ++index) {
    auto t = Thread(index);
    if (!t) continue;
    t->SetPermissionRequestHandler([stamps = stamps_](int port, int64_t stamp) {
      if (port >= 0 && port < kPorts) (*stamps)[port].store(stamp);
    });
  }
}

TMasterTrans::~TMasterTrans() { Stop(); }

void TMasterTrans::Start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) {
    ::pthread_setname_np(::pthread_self(), "vkt-master");
    BuildLists();
    while (!stop.stop_requested()) {
      const uint64_t rings = bell_ ? bell_->Rings() : 0;
      RunIteration();
      // Paced outside the exception guard, so that a failing iteration cannot spin. While no port
      // wants anything nothing changes until a thread rings: the loop sleeps on the bell instead
      // (a ring since the iteration began ends the wait at once).
      if (bell_ && wantNothing_) {
        bell_->WaitAfter(rings, stop, std::chrono::milliseconds(kIdleLookMs));
      } else {
        SleepUnlessStopped(stop, std::chrono::milliseconds(kPaceMs));
      }
    }
  });
}

void TMasterTrans::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

int64_t TMasterTrans::RequestStamp(int index) const {
  return index >= 0 && index < kPorts ? (*stamps_)[index].load() : 0;
}

// ---- start

void TMasterTrans::BuildLists() {
  // Below 10 the withdrawal period S / 10 would be 0; such a step counts as the shortest one.
  step_ = std::max(config_.LocationQuestionStepTime, 10);
  lists_.clear();
  for (int index = 0; index < kPorts; ++index) {
    auto t = Thread(index);
    if (!t || !t->PortOpen()) continue;
    TGrpList list(index);
    t->SetWakeRecency(0);
    t->SetTurnRecency(0);
    for (const std::string& entry : config_.DivTimePort[index]) {
      const int q = PortNumber(entry);
      if (q == 0) continue;
      auto partner = Thread(q - 1);
      if (partner && partner->PortOpen()) list.Add(q);
    }
    lists_.push_back(std::move(list));
  }
}

// ---- the loop

void TMasterTrans::RunIteration() {
  wantNothing_ = false;
  try {
    Iterate();
  } catch (const std::exception& e) {
    const std::string what = e.what();
    log_.QueueNoPort(what.empty() ? "MasterTrans exception" : "MasterTrans exception:" + what, log_kind::kEvent, true);
  } catch (...) {
    log_.QueueNoPort("MasterTrans exception", log_kind::kEvent, true);
  }
}

void TMasterTrans::Iterate() {
  ++i_;
  NormalTurns();
  if (config_.ServeLocationQuestion) {
    MarkFree();
    LocationTurns();
  }
  bool wanted = woken_;
  for (const TGrpList& list : lists_)
    if (const std::shared_ptr<TransmPort> t = Thread(list.PortIndex()))
      wanted = wanted || t->Programming() || t->Waiting() || t->AwaitsPermission();
  wantNothing_ = !wanted;
}

void TMasterTrans::NormalTurns() {
  SortListsBy(true);
  bool woken = false;
  for (const TGrpList& list : lists_) {
    const int index = list.PortIndex();
    auto t = Thread(index);
    if (!t) continue;
    const int needed = list.Count() + 1;

    if (t->Programming()) {
      t->SetWakeRecency(3);
      for (int k = 0; k < list.Count(); ++k)
        if (const auto m = Partner(list, k)) m->SetWakeRecency(3);
    }

    // One wake-up per iteration, for the first port in the order that may go on the air: a port
    // held back by a busy partner must not hold back the ports behind it.
    if (!woken && !AnyPartnerBusy(list) && t->PortOpen() && !t->IsServing(false) && !t->IsPaused()) {
      t->WakeUp(false);
      MoveToBack(index, true, 2);
      woken = true;
    }

    if (t->Programming()) {
      if (config_.ServeLocationQuestion && i_ % WithdrawEvery() == 0) {
        if (t->GrantCount() >= needed) t->SetGrantCount(0);
        t->WithdrawPermission(kWithdrawLimitMs);
      }
      if (t->Waiting()) {
        auto last = lastGranted_ >= 0 ? Thread(lastGranted_) : nullptr;
        if (t->GrantCount() >= needed && last && !last->IsServing(true))
          t->GrantPermission();
        else if (t->MsSinceRequest() > kPermissionBudgetMs)
          t->GrantPermission();
      }
    } else if (t->AwaitsPermission()) {
      // A withdrawal that came after the transfer had ended.
      t->GrantPermission();
    }
  }
  woken_ = woken;
}

void TMasterTrans::MarkFree() {
  free_.fill(true);
  for (const TGrpList& list : lists_) {
    const int index = list.PortIndex();
    auto t = Thread(index);
    if (!t) continue;
    const bool waiting = t->Waiting();
    const int64_t since = waiting ? t->MsSinceRequest() : 0;
    if (waiting && since + t->ServiceWindowMs(false) > kTurnBudgetMs) free_[index] = false;
    // An owner busy with its own polling keeps its partners off the air.
    const bool pollingOwner = !t->Programming() && Busy(t.get());
    for (int k = 0; k < list.Count(); ++k) {
      const int q = list.Item(k) - 1;
      auto m = Thread(q);
      if (waiting && m && since + m->ServiceWindowMs(false) > kTurnBudgetMs) free_[q] = false;
      if (pollingOwner) free_[q] = false;
    }
    if (t->IsServing(true) || (t->Programming() && !waiting)) ClearMarks(list);
  }
}

void TMasterTrans::LocationTurns() {
  SortListsBy(false);
  for (TGrpList& list : lists_) {
    const int index = list.PortIndex();
    auto t = Thread(index);
    if (!t) continue;
    SortPartnersByTurn(list);
    if (AnyPartnerBusy(list) || !t->Waiting()) continue;

    // First the transferring port itself serves a group in between.
    if (t->GrantCount() == 0 && free_[index] && MsSinceStamp(index) + t->ServiceWindowMs(false) < kTurnBudgetMs) {
      ClearMarks(list);
      t->AskToServe();
      t->SetGrantCount(t->GrantCount() + 1);
      lastGranted_ = index;
      MoveToBack(index, false, 1);
      continue;
    }
    if (t->GrantCount() <= 0 || t->IsServing(true)) continue;
    PartnerTurn(*t, index, list);
  }
}

// Gives the first partner that fits into the budget and is free a turn on request; partners
// that fit but are not free have their own partners paused for a while.
void TMasterTrans::PartnerTurn(TransmPort& owner, int ownerIndex, const TGrpList& list) {
  for (int k = 0; k < list.Count(); ++k) {
    const int q = list.Item(k) - 1;
    auto m = Thread(q);
    if (!m || owner.MsSinceRequest() + m->ServiceWindowMs(false) >= kTurnBudgetMs) continue;
    const TGrpList* own = ListOf(q);
    if (free_[q]) {
      free_[q] = false;
      if (own) {
        for (int x = 0; x < own->Count(); ++x) {
          const int xi = own->Item(x) - 1;
          free_[xi] = false;
          auto other = Thread(xi);
          if (other && other->Waiting() && xi != ownerIndex) other->SetGrantCount(other->GrantCount() + 1);
        }
      }
      m->WakeUp(true);
      owner.SetGrantCount(owner.GrantCount() + 1);
      lastGranted_ = q;
      MoveToBack(q, false, 1);
      return;
    }
    if (own) {
      for (int x = 0; x < own->Count(); ++x) {
        auto other = Thread(own->Item(x) - 1);
        if (other && !other->Programming()) other->SetPause(0, kPartnerPauseMs);
      }
    }
  }
}

// ---- helpers

std::shared_ptr<TransmPort> TMasterTrans::Thread(int index) const {
  return index >= 0 && index < kPorts && slots_ ? slots_(index) : nullptr;
}

std::shared_ptr<TransmPort> TMasterTrans::Partner(const TGrpList& list, int k) const { return Thread(list.Item(k) - 1); }

const TGrpList* TMasterTrans::ListOf(int index) const {
  for (const TGrpList& list : lists_)
    if (list.PortIndex() == index) return &list;
  return nullptr;
}

bool TMasterTrans::Busy(const TransmPort* t) const { return t && (t->IsServing(false) || t->IsServing(true)); }

bool TMasterTrans::AnyPartnerBusy(const TGrpList& list) const {
  for (int k = 0; k < list.Count(); ++k)
    if (Busy(Partner(list, k).get())) return true;
  return false;
}

void TMasterTrans::ClearMarks(const TGrpList& list) {
  free_[list.PortIndex()] = false;
  for (int k = 0; k < list.Count(); ++k) {
    const int q = list.Item(k) - 1;
    if (q >= 0 && q < kPorts) free_[q] = false;
  }
}

void TMasterTrans::MoveToBack(int index, bool wake, uint8_t top) {
  for (int s = 0; s < kPorts; ++s) {
    auto x = Thread(s);
    if (!x) continue;
    if (s == index) {
      wake ? x->SetWakeRecency(top) : x->SetTurnRecency(top);
      continue;
    }
    const uint8_t value = wake ? x->WakeRecency() : x->TurnRecency();
    if (value > 0) wake ? x->SetWakeRecency(value - 1) : x->SetTurnRecency(value - 1);
  }
}

// Stable, in place: equal recencies keep the order of the previous iteration, which is what
// makes the wake-ups rotate.
void TMasterTrans::SortListsBy(bool wake) {
  auto key = [&](const TGrpList& list) -> int {
    const auto t = Thread(list.PortIndex());
    if (!t) return 256;
    return wake ? t->WakeRecency() : t->TurnRecency();
  };
  std::vector<std::pair<int, TGrpList>> keyed;
  keyed.reserve(lists_.size());
  for (TGrpList& list : lists_) keyed.emplace_back(key(list), std::move(list));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t n = 0; n < keyed.size(); ++n) lists_[n] = std::move(keyed[n].second);
}

void TMasterTrans::SortPartnersByTurn(TGrpList& list) const {
  std::vector<std::pair<int, int>> keyed;  // (turn recency, port number)
  for (int k = 0; k < list.Count(); ++k) {
    const auto m = Partner(list, k);
    keyed.emplace_back(m ? m->TurnRecency() : 256, list.Item(k));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  TGrpList sorted(list.PortIndex());
  for (const auto& [recency, port] : keyed) sorted.Add(port);
  list = std::move(sorted);
}

int64_t TMasterTrans::MsSinceStamp(int index) const { return counter_() - (*stamps_)[index].load(); }

}  // namespace vkt
