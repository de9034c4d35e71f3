// Two real transmission threads on pseudo-terminals, a simulated fleet that both ports reach, and
// the master in its own thread. Every request is stamped as the server writes it to its line;
// from those stamps the air time of the two ports is laid side by side. (The simulator's own
// stamps come after the kernel's delivery and its wake-up, which a busy machine delays by tens of
// milliseconds: enough to lay two turns over each other that never met.)
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/link/line_writes.h"
#include "tests/link/transmission_depot.h"
#include "tools/kbxsim/simulator.h"
#include "tools/kbxsim/wire.h"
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

// The descriptors open on the pseudo-terminal behind a line's link.
std::set<int> DescriptorsOn(const fs::path& link) {
  std::set<int> fds;
  std::error_code ec;
  const fs::path target = fs::canonical(link, ec);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code gone;
    if (fs::read_symlink(entry.path(), gone) == target) fds.insert(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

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

    for (int p = 0; p < 2; ++p) {
      // The simulator holds the terminal's other end open too; the thread's line is the new one.
      const std::set<int> before = DescriptorsOn(config_.COM[p + 1]);
      threads_[p] = std::make_unique<transm>(&panels_[p], *ctx_, p + 1, p + 1);
      slots_[p].store(&threads_[p]->Turn());
      for (int fd : DescriptorsOn(config_.COM[p + 1]))
        if (!before.count(fd)) test::WatchLineWrites(fd, p + 1);
    }
    master_ = std::make_unique<TMasterTrans>(config_, log_, [this](int i) { return Unowned(slots_[i].load()); });
    for (auto& t : threads_) t->Start();
    for (int i = 0; i < 2000 && !(threads_[0]->Running() && threads_[1]->Running()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(threads_[0]->PortOpen() && threads_[1]->PortOpen());
    master_->Start();
  }

  // The master first, so that nobody is woken while the threads end.
  void Stop() {
    if (master_) master_->Stop();
    for (auto& t : threads_)
      if (t) t->Stop();
    writes_ = test::TakeLineWrites();
    sim_.reset();
  }

  // Air time per port (index 0 and 1) from the requests as written (after Stop).
  std::array<std::vector<AirTime>, 2> AirTimes() const {
    std::array<std::vector<AirTime>, 2> out;
    std::array<kbxsim::RequestParser, 2> parsers;
    std::array<int64_t, 2> startUs{};
    for (const test::LineWrite& w : writes_) {
      const int index = w.line - 1;
      for (uint8_t byte : w.bytes) {
        const kbxsim::RequestParser::Step step = parsers[index].Push(byte);
        if (step.started) startUs[index] = w.wallUs;
        if (!step.frame) continue;
        const auto& p = step.frame->payload;
        int64_t tailUs = 0;
        const bool presence = p[0] == frame::kQuery || p[0] == frame::kQueryOnRequest;
        if (presence && p.size() > 3 && p[3] == 0 && p[2] >= config_.FirstGroup)
          tailUs = 1000LL * AnswerWindowMs(8, 25, config_.Group[p[2] - config_.FirstGroup + 1]);
        out[index].push_back({startUs[index], w.wallUs + tailUs});
      }
    }
    return out;
  }

 private:
  fs::path root_;
  TKonfiguracja config_;
  TEventLog log_;
  TJezyk jezyk_;
  std::unique_ptr<test::TransmissionDepot> depot_;
  TransmissionContext* ctx_ = nullptr;
  std::unique_ptr<kbxsim::Simulator> sim_;
  std::vector<test::LineWrite> writes_;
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
