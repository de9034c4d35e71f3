// Eight fake ports in their slots, settings, a log that can be read back and a master stepped by
// hand: each step is one iteration of the master followed by one step of every port, 10 ms apart.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/link/fake_port.h"
#include "vkt/core/event_log.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/link/mastertrans.h"

namespace vkt::testing {

class CapturedLog : public TEventLog {
 public:
  std::vector<std::pair<std::string, int>> Entries() const {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& s : slots_)
      if (s.ready) out.emplace_back(s.text, s.kind);
    return out;
  }
};

class MasterTest : public ::testing::Test {
 protected:
  MasterTest() : config_(std::string(::testing::TempDir()) + "/master-vkt.ini", "2.0.0.1") {
    for (int i = 0; i < 8; ++i) {
      ports_[i] = std::make_unique<FakePort>(i, clock_);
      slots_[i].store(ports_[i].get());
    }
    config_.LocationQuestionStepTime = 3000;
  }

  // DivTimePort<p> as the configuration holds it (port p: index p - 1).
  void Divide(int port, std::vector<std::string> entries) { config_.DivTimePort[port - 1] = std::move(entries); }

  TMasterTrans& Master() {
    if (!master_) {
      master_ = std::make_unique<TMasterTrans>(
          config_, log_, [this](int i) { return Unowned(slots_[i].load()); }, [this] { return clock_.Now(); });
      master_->BuildLists();
    }
    return *master_;
  }

  FakePort& Port(int port) { return *ports_[port - 1]; }

  // Runs n steps; check (step number) is called after each.
  void Run(int n, const std::function<void(int)>& check = {}) {
    TMasterTrans& master = Master();
    for (int k = 0; k < n; ++k) {
      master.RunIteration();
      clock_.ms += TMasterTrans::kPaceMs;
      for (auto& p : ports_) p->Step();
      if (check) check(k);
    }
  }

  // Port numbers of each list's partners, keyed by the list's port number, in port order.
  std::vector<std::vector<int>> PartnerTable() {
    std::vector<std::vector<int>> table(9);
    for (const TGrpList& list : Master().Lists()) {
      auto& row = table[list.PortIndex() + 1];
      row.push_back(0);  // the list exists
      for (int k = 0; k < list.Count(); ++k) row.push_back(list.Item(k));
    }
    return table;
  }

  StepClock clock_;
  TKonfiguracja config_;
  CapturedLog log_;
  std::array<std::unique_ptr<FakePort>, 8> ports_;
  std::array<std::atomic<TransmPort*>, 8> slots_{};
  std::unique_ptr<TMasterTrans> master_;
};

}  // namespace vkt::testing
