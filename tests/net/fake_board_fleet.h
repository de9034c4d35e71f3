// A small fleet for the line display tests: real vehicle objects in groups, with the board facts
// of each vehicle set directly by the test. A vehicle marked broken cannot be read.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "tests/net/vehicles_fixture.h"
#include "vkt/net/line_display_fleet.h"

namespace vkt::testing {

class FakeBoardFleet : public LineDisplayFleet {
 public:
  explicit FakeBoardFleet(int groups = 1) : groups_(static_cast<size_t>(groups)) {}

  // A vehicle in use in the group at `position`, listed and reporting jobs on the boards given.
  TKBX3000& Add(int position, uint16_t number, uint8_t boards = 0x01) {
    TKBX3000& v = vehicles_.Add(number, position);
    std::lock_guard lock(mutex_);
    groups_[static_cast<size_t>(position - 1)].push_back(&v);
    BoardVehicleState& s = states_[&v];
    s.number = number;
    s.inUse = true;
    s.listFlags = boards;
    s.jobFlags = boards;
    return v;
  }
  template <class Change>
  void Update(const TKBX3000& v, Change change) {
    std::lock_guard lock(mutex_);
    change(states_[&v]);
  }
  void Break(const TKBX3000& v) {
    std::lock_guard lock(mutex_);
    broken_.insert(&v);
  }

  int GroupsCount() const override { return static_cast<int>(groups_.size()); }
  int GroupNumber(int position) const override { return position + 10; }
  int VehicleCount(int position) const override {
    std::lock_guard lock(mutex_);
    return static_cast<int>(groups_[static_cast<size_t>(position - 1)].size());
  }
  const TKBX3000* Vehicle(int position, int slot) const override {
    std::lock_guard lock(mutex_);
    return groups_[static_cast<size_t>(position - 1)][static_cast<size_t>(slot)];
  }
  BoardVehicleState Read(const TKBX3000& v) const override {
    std::lock_guard lock(mutex_);
    if (broken_.count(&v)) throw std::runtime_error("unreadable");
    return states_.at(&v);
  }
  std::string KindName(int kind) const override { return "Kind" + std::to_string(kind); }

 private:
  mutable std::mutex mutex_;
  TestVehicles vehicles_;
  std::vector<std::vector<const TKBX3000*>> groups_;
  std::map<const TKBX3000*, BoardVehicleState> states_;
  std::set<const TKBX3000*> broken_;
};

}  // namespace vkt::testing
