// A whole depot around one transmission thread, for end-to-end tests and benchmarks: settings,
// event log, register, file sets, report archive, and a simulated fleet on a pseudo-terminal.
// The test plays the master transmission: it wakes the thread and waits for its turn to end.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/main_loop.h"
#include "common/named_mutex.h"
#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/depot/file_kinds.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/link/tran.h"
#include "vkt/link/info.h"
#include "tests/link/transmission_depot.h"
#include "tools/kbxsim/simulator.h"

namespace vkt::test {

namespace fs = std::filesystem;

// The event queue read back as the main thread would write it out.
class RigLog : public TEventLog {
 public:
  std::vector<std::string> Texts() {
    Keep();
    return kept_;
  }
  int Count(const std::string& part) {
    int n = 0;
    for (const auto& t : Texts()) n += t.find(part) != std::string::npos;
    return n;
  }
  // The port of the first line holding part (0: without port), -1 when there is none.
  int PortOf(const std::string& part) {
    const auto texts = Texts();
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i].find(part) != std::string::npos) return ports_[i];
    return -1;
  }

 private:
  void Keep() {
    std::lock_guard lock(GetNamedMutex(kMutexLogQueue));
    for (auto& s : slots_) {
      if (!s.ready) continue;
      kept_.push_back(s.text);
      ports_.push_back(s.port);
      s = sLogi{};
    }
  }
  std::vector<std::string> kept_;
  std::vector<int> ports_;
};

// A data file: checksum byte, date word at 1-2, number at 10, the rest a pattern.
inline std::string DataFile(size_t size, uint16_t date, uint8_t number) {
  std::string b(size, '\0');
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>(i * 7 + 3);
  SealDataFile(b, date, number);
  return b;
}

inline void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline uint16_t Date(int y, int m, int d) { return DateWord(y, m, d); }

class TransmissionRig {
 public:
  // vehicles: group 1 only; the caller fills the fleet before Start.
  TransmissionRig() : root_(MakeTempDepot("vkt-tran")), config_(root_ / "vkt.ini", "2.0.0.1") {
    config_.Load();
    SetSourceFolders(config_);
    config_.TestDir = "Test";
    config_.Raporty = "Raporty";
    config_.BBox = "BBox";
    config_.SRap = "BBox/SRap";
    config_.SRapTally = "BBox/Tally";
    config_.NrVKT = 7;
    config_.FirstGroup = 1;
    config_.GroupsCount = 1;
    config_.Group[1] = 2;
    config_.PriorGroup[1] = 1;
    config_.PortCom[0] = 1;
    config_.PortProgramuj[0] = true;
    config_.PortCntAnswerLocalizer[0] = 1;
    config_.PortName[0] = "P01";
    config_.FFCount = 3;
    config_.RxBuforTimeout = 20;
    config_.CountRepeatWriteInit = 3;
    config_.CountRepeatWrite = 3;
    config_.CountRepeatReadInit = 2;
    config_.CountRepeatRead = 4;
    config_.MaxErrorNumber = 2;
    config_.BlockTime = 1;
    config_.GetRaport = 1;
    config_.AddTOut = 0;
    config_.MaxFrameBBox = 1500;
    config_.TrLog = 0;
    config_.Irda = 0;
    config_.Kod_Zuzoduriro = 0;
    config_.SynchronizeKBXTime = 1;
    config_.COM[1] = (root_ / "ttyV1").string();
    for (auto& partners : config_.DivTimePort) partners.clear();
    config_.EraseFilesNewBus = 0;
    config_.VktKztNorden = false;
    config_.MinProcentRap = 0;
    config_.TylkoJedenRaport = false;
    config_.ShowSetupKBX3kP = false;
  }
  ~TransmissionRig() {
    Stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  const fs::path& Root() const { return root_; }
  TKonfiguracja& Config() { return config_; }
  kbxsim::Fleet fleet;
  kbxsim::SimOptions simOptions;

  // Brings up the register, the file sets, the simulator and the thread, and waits for its start.
  void Start() {
    depot_ = std::make_unique<TransmissionDepot>(root_, config_, log, jezyk_, clock);
    ctx_ = &depot_->Context();
    // The main thread's part runs on a main loop of its own, as in the server.
    mainThread_ = std::jthread([this] { mainLoop_.Run(); });
    ctx_->synchronize = [this](const std::function<void()>& task, std::stop_token stop) {
      mainLoop_.Synchronize(task, stop);
    };
    ctx_->timings.startupStepMs = 1;
    ctx_->timings.staggerStart = false;
    ctx_->timings.afterReportMs = 5;
    ctx_->timings.tallyWaitMs = 300;
    ctx_->timings.afterResetMs = 5;
    StartSimulator();
    thread_ = std::make_unique<transm>(&panel, *ctx_, 1, 1);
    thread_->Start();
    for (int i = 0; i < 2000 && !thread_->Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void StartSimulator() {
    simOptions.ports = 1;
    simOptions.links = {config_.COM[1]};
    sim_ = std::make_unique<kbxsim::Simulator>(fleet, simOptions);
    sim_->Start();
  }
  // The simulator goes, as a pulled adapter or a killed simulator would: its line vanishes.
  void StopSimulator() { sim_.reset(); }
  // A new simulator on the same line (the fleet may have changed); the thread reopens its port.
  void RestartSimulator() {
    sim_.reset();
    StartSimulator();
    thread_->RequestReset();
  }

  void Stop() {
    if (thread_) thread_->Stop();
    thread_.reset();
    sim_.reset();
    mainLoop_.Quit();
    if (mainThread_.joinable()) mainThread_.join();
  }

  // One turn, as the master transmission gives it; false when it did not end in time.
  bool Turn() { return Turn(turnLimit); }
  bool Turn(std::chrono::milliseconds limit) {
    ++turns;
    thread_->Turn().WakeUp(false);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (thread_->Turn().IsServing(false) || thread_->Turn().IsServing(true)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // Turns until done() holds; false when it does not within maxTurns.
  bool TurnsUntil(const std::function<bool()>& done, int maxTurns = 40) {
    for (int i = 0; i < maxTurns; ++i) {
      if (!Turn()) return false;
      if (done()) return true;
    }
    return false;
  }

  // What happened, for a failure message: the event log and the simulator's view.
  std::string Dump() {
    std::string out = "\n--- " + std::to_string(turns) + " turns; events\n";
    for (const auto& t : log.Texts()) out += t + "\n";
    if (TKBX3000* v = Bus(1, 1))
      out += "--- bus 1/1: inRange " + std::to_string(v->inRange[0]) + " blocked " + std::to_string(v->blocked[0]) +
             " owner " + std::to_string(v->ownerPort) + " status " + std::to_string(v->Param().status) +
             " failures " + std::to_string(v->failures[0]) + " order13 " + std::to_string(v->Zlecenia()[13]) + "\n";
    if (sim_) out += "--- simulator\n" + sim_->State().Snapshot()["vehicles"].dump() + "\n";
    return out;
  }

  nlohmann::json Vehicle(size_t i) { return sim_->State().Snapshot()["vehicles"][i]; }
  TKBX3000* Bus(int group, int address) { return depot_->Register().Group(group)->Vehicle(address - 1); }
  transm& Thread() { return *thread_; }
  FleetRegister& Register() { return depot_->Register(); }
  void PostToMainThread(std::function<void()> task) { mainLoop_.Post(std::move(task)); }
  // Asks the thread for a refresh of its file sets (with the register walk) from another thread
  // and gives it turns until it answers; empty when it did not.
  std::optional<bool> RefreshThroughTurns(bool log) {
    std::optional<bool> changed;
    std::atomic<bool> answered{false};
    std::thread asker([&] {
      changed = thread_->RefreshSets(false, log, std::chrono::seconds(20));
      answered = true;
    });
    for (int i = 0; i < 40 && !answered; ++i) Turn();
    asker.join();
    return changed;
  }
  int ProtocolErrors() { return sim_->State().Snapshot()["ports"][0]["protocol_errors"].get<int>(); }
  TransmissionContext& Context() { return *ctx_; }
  kbxsim::Simulator& Sim() { return *sim_; }

  // Report files under a folder of the depot whose extension starts with that letter.
  std::vector<fs::path> Reports(const std::string& folder, char letter) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root_ / folder, ec)) {
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() && ext.size() > 1 && ext[1] == letter) out.push_back(e.path());
    }
    return out;
  }

  RigLog log;
  int turns = 0;
  std::chrono::milliseconds turnLimit{20000};
  TPortInfo panel;
  ManualClock clock{SystemClock::Instance().Now()};  // the server's wall clock: blocks expire by it

 private:
  fs::path root_;
  TKonfiguracja config_;
  TJezyk jezyk_;
  std::unique_ptr<TransmissionDepot> depot_;
  TransmissionContext* ctx_ = nullptr;
  std::unique_ptr<kbxsim::Simulator> sim_;
  std::unique_ptr<transm> thread_;
  MainLoop mainLoop_;
  std::jthread mainThread_;
};

}  // namespace vkt::test
