// The cases of the link that only a vehicle can steer, end to end against kbxsim: ready answers
// asking for other blocks, the error limits of downloads, the KZT Norden rules of deletion and
// the choice between the two timetable banks.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "tests/link/fleet_views.h"
#include "tests/link/transmission_rig.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt::test {
namespace {

using nlohmann::json;
using kbxsim::Version;

TEST(LinkCases, ReadyAnswersAskingForAnotherBlockSteerTheTransfer) {
  TransmissionRig rig;
  const std::string rj = DataFile(1000, Date(24, 3, 1), 1);  // 8 blocks of 132
  WriteFile(rig.Root() / "RJ/RJ240301.011", rj);
  kbxsim::VehicleSetup bus = Bus(1, 601);
  // Ready answers: 1 the init, 2 after block 0, 3 after block 1 asks for block 1 again, ...,
  // 6 after block 3 goes back to block 0.
  bus.faults.only = kbxsim::AnswerClass::Ready;
  bus.faults.readyValue = {{3, 1}, {6, 0}};
  rig.fleet.vehicles = {bus};
  rig.Config().Group[1] = 1;
  rig.Start();

  ASSERT_TRUE(rig.TurnsUntil([&] { return !Received(rig, 0, 0).empty(); }, 30)) << rig.Dump();
  const json got = Received(rig, 0, 0)[0];
  EXPECT_EQ(got["sha256"], Sha(rj));
  EXPECT_EQ(got["frames"], 8 + 1 + 4) << "block 1 once more, blocks 0 to 3 again";
  EXPECT_EQ(rig.Bus(1, 1)->failures[0], 0);
}

TEST(LinkCases, DownloadsEndAtTheirErrorLimits) {
  const struct {
    const char* what;
    std::function<void(kbxsim::VehicleSetup&)> setUp;
    int order;
    const char* result;
  } cases[] = {
      // Data answers: 1 the configuration, 2 and 3 the report's blocks 0 and 1, of which the
      // first try of block 1 is lost: 1 error in 3 frames is above 5 per cent.
      {"report", [](kbxsim::VehicleSetup& b) {
         b.status = status_bit::kReportAvailable;
         b.report.size = 600;
         b.faults.drop = {3};
       }, zlecenie::kDownloadReport, ")-EN=-7"},
      // Every 7th answer lost: past 50 frames the errors are above 10 per cent.
      {"black box", [](kbxsim::VehicleSetup& b) {
         b.bboxFrames = 60;
         b.faults.dropEvery = 7;
       }, zlecenie::kBlackBox1, ")-EN=-6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TransmissionRig rig;
    kbxsim::VehicleSetup bus = Bus(1, 602);
    bus.faults.only = kbxsim::AnswerClass::Data;
    c.setUp(bus);
    rig.fleet.vehicles = {bus};
    rig.Config().Group[1] = 1;
    rig.Start();
    rig.Bus(1, 1)->Zlecenia()[c.order] = 1;

    ASSERT_TRUE(rig.TurnsUntil([&] { return rig.log.Count(c.result) > 0; }, 20)) << rig.Dump();
    EXPECT_TRUE(rig.Reports("Raporty", 'r').empty());
    EXPECT_TRUE(rig.Reports("BBox", 'b').empty()) << "nothing is stored";
    EXPECT_EQ(rig.Bus(1, 1)->failures[0], 1);
  }
}

TEST(LinkCases, KztNordenDeletesOnlyItsOwnKinds) {
  TransmissionRig rig;
  kbxsim::VehicleSetup bus = Bus(1, 603);
  bus.config.family = 1;  // a KBX-4000P: device flag bit 0 set, resources and firmware supported
  rig.fleet.vehicles = {bus};
  rig.Config().Group[1] = 1;
  rig.Config().VktKztNorden = true;
  rig.Start();
  for (int kind : {0, 2, 4, 10}) rig.Bus(1, 1)->Zlecenia()[zlecenie::kDeleteAll + kind] = 1;

  ASSERT_TRUE(rig.TurnsUntil([&] {
    const sZlecenia& z = rig.Bus(1, 1)->Zlecenia();
    return !z[zlecenie::kDeleteAll + 0] && !z[zlecenie::kDeleteAll + 2] && !z[zlecenie::kDeleteAll + 4] &&
           !z[zlecenie::kDeleteAll + 10];
  }, 30)) << rig.Dump();
  EXPECT_EQ(rig.log.Count(" niedostepne w aplikacji KZT Norden"), 2) << rig.Dump();
  EXPECT_EQ(rig.log.Count("<Text 11>:RJ"), 1) << "timetables are deleted";
  EXPECT_EQ(rig.log.Count("<Text 11>:Res"), 1) << "resources on a controller with device flag bit 0";
  EXPECT_EQ(rig.log.Count("<Text 11>:Taryfy"), 0);
  EXPECT_EQ(rig.log.Count("<Text 11>:Cl"), 0);
}

TEST(LinkCases, BankChoiceBetweenTheTwoTimetableBanks) {
  const Version none{};
  const Version early{Date(24, 2, 1), 1}, late{Date(24, 2, 10), 1}, due2{Date(24, 3, 2), 1};
  const struct {
    const char* what;
    Version bank1, bank2;
    bool noProgRJ;
    int first;  // kind written first, -1 none
  } cases[] = {
      {"both due, bank 1 later: bank 2", late, early, false, 1},
      {"both due, bank 2 later: bank 1", early, late, false, 0},
      {"both due, bank 1 empty", none, late, false, 0},
      {"both due, bank 2 empty", late, none, false, 1},
      {"both due, both empty: bank 1", none, none, false, 0},
      {"bank 2 holds its due file: only bank 1", early, due2, false, 0},
      {"NoProgRJ on a bus running a bank", early, late, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TransmissionRig rig;
    WriteFile(rig.Root() / "RJ/RJ240301.011", DataFile(300, Date(24, 3, 1), 1));
    WriteFile(rig.Root() / "RJ/RJ240302.012", DataFile(300, Date(24, 3, 2), 1));
    kbxsim::VehicleSetup bus = Bus(1, 604);
    bus.config.versions[0] = {c.bank1.date, c.bank1.number};
    bus.config.versions[1] = {c.bank2.date, c.bank2.number};
    if (c.noProgRJ) bus.status = status_bit::kRunsBank1;
    rig.fleet.vehicles = {bus};
    rig.Config().Group[1] = 1;
    rig.Config().NoProgRJ = c.noProgRJ;
    rig.Start();

    const auto firstTimetable = [&] {
      const json v = rig.Vehicle(0);
      for (const json& r : v["received"])
        if (r["kind"] == 0 || r["kind"] == 1) return r["kind"].get<int>();
      return -1;
    };
    if (c.first < 0) {
      ASSERT_TRUE(rig.TurnsUntil([&] { return rig.Bus(1, 1)->configStored != 0; }, 30)) << rig.Dump();
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.Turn());
      EXPECT_EQ(firstTimetable(), -1);
      continue;
    }
    ASSERT_TRUE(rig.TurnsUntil([&] { return firstTimetable() >= 0; }, 30)) << rig.Dump();
    EXPECT_EQ(firstTimetable(), c.first);
  }
}

}  // namespace
}  // namespace vkt::test
