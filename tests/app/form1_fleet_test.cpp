// The assembled server in this process against the simulated demo fleet on two
// pseudo-terminal ports: the buses are programmed with the depot's files and their reports
// are archived, on the real clock and with every thread of the server running.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/launcher.h"
#include "tests/app/form1_rig.h"
#include "tools/kbxsim/fleet.h"
#include "tools/kbxsim/sim_state.h"
#include "tools/kbxsim/simulator.h"

namespace vkt::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int FilesReceived(kbxsim::Simulator& sim) {
  const nlohmann::json state = sim.State().Snapshot();
  int n = 0;
  for (const auto& v : state["vehicles"]) n += static_cast<int>(v["received"].size());
  return n;
}

int ReportsArchived(const fs::path& depot) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(depot / "Raporty", ec)) {
    const std::string ext = e.path().extension().string();
    n += ext.size() > 1 && (ext[1] == 'r' || ext[1] == 'R');
  }
  return n;
}

TEST(Form1Fleet, DemoBusesAreProgrammedAndTheirReportsArchived) {
  FormRig rig("", /*startMaster=*/true);
  rig.UseSystemClock();
  const RunResult made = RunAndWait(MAKE_DEMO_DEPOT, {rig.Root().string(), "--buses", "4"}, rig.Root(), 30s);
  ASSERT_TRUE(made.Ok()) << made.exit_code;
  kbxsim::SimOptions options;
  options.ports = 2;
  options.links = {(rig.Root() / "tty" / "com1").string(), (rig.Root() / "tty" / "com2").string()};
  kbxsim::Simulator sim(kbxsim::LoadFleet(rig.Root() / "fleet.json"), options);
  sim.Start();
  rig.Start();

  const auto until = std::chrono::steady_clock::now() + 90s;
  while ((FilesReceived(sim) == 0 || ReportsArchived(rig.Root()) == 0) && std::chrono::steady_clock::now() < until) {
    rig.On([&] { rig.form->FindNewFileButtonClick(); });
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_GT(FilesReceived(sim), 0) << sim.State().Snapshot().dump().substr(0, 2000);
  EXPECT_GT(ReportsArchived(rig.Root()), 0);
  rig.form->RequestConfirmedClose();
  ASSERT_TRUE(rig.WaitClosed());
  EXPECT_TRUE(fs::exists(rig.Root() / "Data" / "GR1.bin"));
}

}  // namespace
}  // namespace vkt::test
