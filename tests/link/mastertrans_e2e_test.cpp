// Two real transmission threads on pseudo-terminals, a simulated fleet that both ports reach, and
// the master in its own thread. The simulator's state file records when every request frame
// crossed each line; from those stamps the air time of the two ports is laid side by side.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/link/transmission_depot.h"
#include "tools/kbxsim/simulator.h"
#include "tools/kbxsim/state_file.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/link/frames.h"
#include "vkt/link/mastertrans.h"
#include "vkt/link/tran.h"
#include "vkt/link/info.h"

namespace vkt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// When a port's line was taken: from a request's first byte to its end, and for a group
// presence query on to the end of the answer window the thread listens through.
struct AirTime {
  int64_t fromUs;
  int64_t toUs;
};

class TwoPortDepot {
 public:
  explicit TwoPortDepot(bool divideTime)
      : root_(test::MakeTempDepot("vkt-master")), config_(root_ / "vkt.ini", "2.0.0.1") {
    config_.Load();
    test::SetSourceFolders(config_);
    config_.NrVKT = 7;
    config_.FirstGroup = 1;
    config_.GroupsCount = 2;
    config_.Group[1] = 3;
    config_.Group[2] = 3;
    config_.PriorGroup[1] = config_.PriorGroup[2] = 1;
    config_.FFCount = 3;
    config_.RxBuforTimeout = 20;
    config_.GetRaport = 0;
    config_.EraseFilesNewBus = 0;
    config_.TrLog = 0;
    config_.ServeLocationQuestion = false;
    for (int p = 0; p < 2; ++p) {
      config_.PortCom[p] = static_cast<uint8_t>(p + 1);
      config_.PortName[p] = p == 0 ? "P01" : "P02";
      config_.PortCntAnswerLocalizer[p] = 1;
      config_.PortGroups[p].clear();
      config_.COM[p + 1] = (root_ / ("ttyV" + std::to_string(p + 1))).string();
    }
    for (auto& list : config_.DivTimePort) list.clear();
    if (divideTime) {
      config_.DivTimePort[0] = {"2"};
      config_.DivTimePort[1] = {"1"};
    }
  }

  ~TwoPortDepot() {
    Stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void Start() {
    depot_ = std::make_unique<test::TransmissionDepot>(root_, config_, log_, jezyk_, SystemClock::Instance());
    ctx_ = &depot_->Context();
    ctx_->timings.startupStepMs = 1;
    ctx_->timings.staggerStart = false;

    kbxsim::Fleet fleet;
    for (const auto& [group, address, number] : {std::tuple{1, 1, 101}, {1, 2, 102}, {2, 1, 201}}) {
      kbxsim::VehicleSetup bus;
      bus.group = static_cast<uint8_t>(group);
      bus.address = static_cast<uint8_t>(address);
      bus.number = static_cast<uint16_t>(number);
      fleet.vehicles.push_back(bus);  // heard on both ports: they share the air
    }
    kbxsim::SimOptions options;
    options.ports = 2;
    options.links = {config_.COM[1], config_.COM[2]};
    sim_ = std::make_unique<kbxsim::Simulator>(fleet, options);
    sim_->Start();
    stateFile_ = std::make_unique<kbxsim::StateFile>(sim_->State(), StatePath());

    for (int p = 0; p < 2; ++p) {
      threads_[p] = std::make_unique<transm>(&panels_[p], *ctx_, p + 1, p + 1);
      slots_[p].store(&threads_[p]->Turn());
    }
    master_ = std::make_unique<TMasterTrans>(config_, log_, [this](int i) { return Unowned(slots_[i].load()); });
    for (auto& t : threads_) t->Start();
    for (int i = 0; i < 2000 && !(threads_[0]->Running() && threads_[1]->Running()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(threads_[0]->PortOpen() && threads_[1]->PortOpen());
    master_->Start();
  }

  // The master first, so that nobody is woken while the threads end; the state file last.
  void Stop() {
    if (master_) master_->Stop();
    for (auto& t : threads_)
      if (t) t->Stop();
    stateFile_.reset();
    sim_.reset();
  }

  // Air time per port (index 0 and 1) from the state file.
  std::array<std::vector<AirTime>, 2> AirTimes() const {
    std::ifstream in(StatePath());
    const json state = json::parse(in);
    std::array<std::vector<AirTime>, 2> out;
    for (const json& port : state["ports"]) {
      const int index = port["port"].get<int>() - 1;
      for (const json& f : port["frames"]) {
        const int type = f[2], group = f[4], address = f[5];
        int64_t tailUs = 0;
        const bool presence = type == 0xFF || type == 0xF1;
        if (presence && address == 0 && group >= config_.FirstGroup)
          tailUs = 1000LL * AnswerWindowMs(8, 25, config_.Group[group - config_.FirstGroup + 1]);
        out[index].push_back({f[0].get<int64_t>(), f[1].get<int64_t>() + tailUs});
      }
    }
    return out;
  }

 private:
  fs::path StatePath() const { return root_ / "kbxsim-state.json"; }

  fs::path root_;
  TKonfiguracja config_;
  TEventLog log_;
  TJezyk jezyk_;
  std::unique_ptr<test::TransmissionDepot> depot_;
  TransmissionContext* ctx_ = nullptr;
  std::unique_ptr<kbxsim::Simulator> sim_;
  std::unique_ptr<kbxsim::StateFile> stateFile_;
  std::array<TPortInfo, 2> panels_;
  std::array<std::unique_ptr<transm>, 2> threads_;
  std::array<std::atomic<TransmPort*>, 8> slots_{};
  std::unique_ptr<TMasterTrans> master_;
};

int Overlaps(const std::vector<AirTime>& a, const std::vector<AirTime>& b) {
  int n = 0;
  for (const AirTime& x : a)
    for (const AirTime& y : b) n += x.fromUs < y.toUs && y.fromUs < x.toUs;
  return n;
}

TEST(MasterEndToEnd, PartnerPortsNeverTakeTheAirTogether) {
  struct Case {
    bool divideTime;
    const char* what;
  };
  for (const Case& c : {Case{true, "DivTimePort1=2, DivTimePort2=1"}, Case{false, "no time sharing"}}) {
    SCOPED_TRACE(c.what);
    TwoPortDepot depot(c.divideTime);
    depot.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    depot.Stop();
    const auto air = depot.AirTimes();
    EXPECT_GE(air[0].size(), 10u);
    EXPECT_GE(air[1].size(), 10u);
    if (c.divideTime)
      EXPECT_EQ(Overlaps(air[0], air[1]), 0);
    else
      EXPECT_GT(Overlaps(air[0], air[1]), 5) << "without sharing the two lines run side by side";
  }
}

}  // namespace
}  // namespace vkt
