// A small depot for register tests: a temporary folder, settings, a log whose entries can be
// read back, language texts as placeholders, a clock that stands still.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/register_context.h"

namespace vkt::testing {

// Reads back TEventLog's slots in slot order, counting only slots marked ready.
class CapturedLog : public TEventLog {
 public:
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& s : slots_)
      if (s.ready) out.push_back(s.text);
    return out;
  }
  bool Contains(const std::string& part) const {
    for (const auto& t : Texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  // Returns the kind of the first ready slot containing part, or −1 when none does.
  int Kind(const std::string& part) const {
    for (const auto& s : slots_)
      if (s.ready && s.text.find(part) != std::string::npos) return s.kind;
    return -1;
  }
  // Resets each slot to a default sLogi, so later Contains checks see only new entries.
  void Clear() {
    for (auto& s : slots_) s = sLogi{};
  }
};

class FleetTest : public ::testing::Test {
 protected:
  // depot_, log_, jezyk_ and clock_ are declared before config_ and ctx_, so they already exist
  // when the initializer list passes them on. config_ reads its ini file from the new folder.
  FleetTest()
      : depot_(MakeDepot()), config_(depot_ / "vkt.ini", "2.0.0.1"), ctx_(config_, log_, jezyk_) {
    // Position 1 is group 3 with five vehicles and position 2 is group 4 with four.
    config_.FirstGroup = 3;
    config_.GroupsCount = 2;
    config_.Group[1] = 5;
    config_.Group[2] = 4;
    // Each port starts out needing six answers and is named P01, P02 and so on.
    for (int p = 0; p < kPortCount; ++p) {
      config_.PortCntAnswerLocalizer[p] = 6;
      config_.PortName[p] = "P0" + std::to_string(p + 1);
    }
    config_.MaxErrorNumber = 3;
    config_.BlockTime = 5;
    config_.CntRepeatProgBusyRJ = 10;
    config_.GetRaport = 1;
    config_.ClearRaport = 1;
    config_.CntRec = 100;
    // Kinds are named K0, K1 and so on. Kind 7 is not written automatically, and kinds 0 to 6 are
    // erased on a new vehicle.
    for (int k = 0; k < kFileKinds; ++k) {
      ctx_.kinds[k].shortName = "K" + std::to_string(k);
      ctx_.kinds[k].writeAutomatically = k != 7;
      ctx_.kinds[k].eraseOnNewVehicle = k <= 6;
    }
    ctx_.clock = &clock_;
  }
  // Removal errors go into ec, so a failed cleanup cannot throw from the destructor.
  ~FleetTest() override {
    std::error_code ec;
    std::filesystem::remove_all(depot_, ec);
  }

  static std::filesystem::path MakeDepot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fleet-XXXXXX").string();
    // mkdtemp replaces the XXXXXX with a unique name and creates the folder.
    return mkdtemp(tmpl.data());
  }

  // A register started from the current settings.
  FleetRegister& Start() {
    // Replacing register_ destroys any earlier register, so references taken from it must not be
    // used afterwards.
    register_ = std::make_unique<FleetRegister>(ctx_, depot_);
    register_->Start();
    return *register_;
  }

  std::filesystem::path depot_;
  CapturedLog log_;
  TJezyk jezyk_;
  ManualClock clock_{ManualClock::LocalMoment(2024, 5, 6, 10, 58, 0)};
  TKonfiguracja config_;
  RegisterContext ctx_;
  std::unique_ptr<FleetRegister> register_;
};

}  // namespace vkt::testing
