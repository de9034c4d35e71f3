// Real vehicle objects for the network tests, on a register context with default settings.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/register_context.h"

namespace vkt::testing {

class TestVehicles {
 public:
  TestVehicles()
      : config_(std::filesystem::temp_directory_path() / "net-test-unused.ini", "2.0.0.1"),
        ctx_(config_, log_, jezyk_) {}

  // Each vehicle gets the next address, starting at 1, and its own index in the list. Nothing
  // stops a vehicle number from repeating.
  TKBX3000& Add(uint16_t number, int group = 1) {
    sParamPojazdu record;
    record.group = static_cast<uint8_t>(group);
    record.address = static_cast<uint8_t>(vehicles_.size() + 1);
    record.PojNr = number;
    vehicles_.push_back(
        std::make_unique<TKBX3000>(static_cast<int>(vehicles_.size()), group, record, nullptr, ctx_));
    return *vehicles_.back();
  }
  TKBX3000& operator[](size_t i) { return *vehicles_[i]; }
  size_t Size() const { return vehicles_.size(); }

 private:
  TEventLog log_;
  TJezyk jezyk_;
  TKonfiguracja config_;
  RegisterContext ctx_;
  // unique_ptr keeps each vehicle at a fixed address, so references returned by Add stay valid as
  // more vehicles are added.
  std::vector<std::unique_ptr<TKBX3000>> vehicles_;
};

}  // namespace vkt::testing
