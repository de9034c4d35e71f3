// The transmission thread's own behaviour: group rotation, skipped groups, the transmission
// log, port resets, pauses, the answer window it announces to the master, and the permission
// wait of a long transfer with a nested turn in between.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>

#include "tests/link/transmission_rig.h"

namespace vkt::test {
namespace {

using nlohmann::json;

// The groups of the presence queries (of the given type) the simulator heard, in order.
std::vector<int> QueriedGroups(TransmissionRig& rig, int type = frame::kQuery) {
  std::vector<int> out;
  const json snapshot = rig.Sim().State().Snapshot();
  for (const json& f : snapshot["ports"][0]["frames"])
    if (f[2] == type && f[5] == 0) out.push_back(f[4]);
  return out;
}

// The queries once the simulator has taken at least count of them (it reads the line on its own
// thread, so the last one may still be on the way when a turn ends).
std::vector<int> QueriedGroupsAfter(TransmissionRig& rig, size_t count) {
  std::vector<int> groups = QueriedGroups(rig);
  for (int i = 0; i < 2000 && groups.size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    groups = QueriedGroups(rig);
  }
  return groups;
}

template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct RotationCase {
  std::vector<std::string> portGroups;
  std::vector<int> served;
};

TEST(Transmission, RotatesThroughThePortsGroups) {
  const RotationCase cases[] = {
      {{"2", "9"}, {2, 2, 2, 2}},     // 9 is beyond the configured groups
      {{"1", "2"}, {2, 1, 2, 1}},     // the rotation starts at the second entry
      {{}, {2, 3, 4, 1, 2}},          // no list: every configured group in turn
  };
  for (const RotationCase& c : cases) {
    TransmissionRig rig;
    rig.Config().GroupsCount = 4;
    for (int g = 1; g <= 4; ++g) rig.Config().Group[g] = 1;
    rig.Config().PortGroups[0] = c.portGroups;
    rig.Start();
    for (size_t i = 0; i < c.served.size(); ++i) ASSERT_TRUE(rig.Turn());
    EXPECT_EQ(QueriedGroupsAfter(rig, c.served.size()), c.served) << testing::PrintToString(c.portGroups);
  }
}

TEST(Transmission, GroupWithoutVehiclesIsSkippedButTheTurnEnds) {
  TransmissionRig rig;
  rig.Config().GroupsCount = 2;
  rig.Config().Group[1] = 1;
  rig.Config().Group[2] = 0;
  rig.Start();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(rig.Turn()) << "the go event is cleared";
  EXPECT_EQ(QueriedGroupsAfter(rig, 2), (std::vector<int>{1, 1}));
  EXPECT_TRUE(rig.Thread().Running());
  // The supervision's view: the last service is the wall clock's moment of the last turn.
  rig.clock.Advance(std::chrono::minutes(11));
  ASSERT_TRUE(rig.Turn());
  EXPECT_EQ(rig.Thread().LastService(), rig.clock.Now());
}

TEST(Transmission, TransmissionLogIsWrittenWhenSwitchedOn) {
  TransmissionRig rig;
  rig.Config().TrLog = 1;
  rig.Config().ScanLog = 1;
  rig.Start();
  ASSERT_TRUE(rig.Turn());
  rig.Stop();
  const std::string log = ReadFileBytes(rig.Root() / "log1.txt").value_or("");
  EXPECT_NE(log.find("*** Log transmisji ***"), std::string::npos);
  EXPECT_NE(log.find("Pytanie o obecnosc:"), std::string::npos);
}

TEST(Transmission, ResetThatCannotReopenThePortLooksForTheDevice) {
  TransmissionRig rig;
  rig.Start();
  rig.Context().timings.deviceRetryMs = 20;
  ASSERT_TRUE(rig.Turn());
  EXPECT_TRUE(rig.Thread().PortOpen());
  // The settings stay as they are while the thread runs: the line's name leads nowhere for a while.
  const std::filesystem::path line = rig.Root() / "ttyV1", away = rig.Root() / "ttyV1.away";
  std::filesystem::rename(line, away);
  rig.Thread().RequestReset();
  ASSERT_TRUE(rig.Turn());
  EXPECT_FALSE(rig.Thread().PortOpen());
  EXPECT_EQ(rig.log.Count("Reset COMM"), 1);
  EXPECT_EQ(rig.log.Count("PORT NIE JEST JUZ NIEDOSTEPNY!!!!"), 1);

  // The line is found again without another reset.
  std::filesystem::rename(away, line);
  ASSERT_TRUE(WaitFor([&] { return rig.Thread().PortOpen(); }, std::chrono::seconds(5)));
  ASSERT_TRUE(rig.Turn());
  EXPECT_EQ(QueriedGroupsAfter(rig, 2).size(), 2u);
  EXPECT_EQ(rig.log.Count("Reset COMM"), 1);
}

TEST(Transmission, DeviceThatGoesAwayIsReopenedByItsThreadWhenItReturns) {
  TransmissionRig rig;
  rig.Start();
  rig.Context().timings.deviceRetryMs = 30;
  rig.Context().timings.deviceSteadyMs = 100;
  rig.Context().timings.deviceRetryMaxMs = 120;
  ASSERT_TRUE(rig.Turn());
  rig.StopSimulator();
  // The turn that meets the vanished line closes it; the thread then looks for the device.
  ASSERT_TRUE(rig.Turn());
  ASSERT_TRUE(WaitFor([&] { return rig.log.Count("Port device missing: ") == 1; }, std::chrono::seconds(5)))
      << rig.Dump();
  EXPECT_FALSE(rig.Thread().PortOpen());
  EXPECT_NE(rig.panel.Caption().find("device missing"), std::string::npos) << rig.panel.Caption();
  // A turn handed out meanwhile ends at once, without service.
  EXPECT_TRUE(rig.Turn(std::chrono::milliseconds(2000)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // several tries, backing off

  rig.StartSimulator();
  ASSERT_TRUE(WaitFor([&] { return rig.Thread().PortOpen(); }, std::chrono::seconds(5))) << rig.Dump();
  EXPECT_EQ(rig.panel.Caption().find("device missing"), std::string::npos) << rig.panel.Caption();
  ASSERT_TRUE(rig.Turn());
  EXPECT_FALSE(QueriedGroupsAfter(rig, 1).empty()) << "the new device hears the next turn";
  // One line when it went, one when it came back; no port reset was involved.
  EXPECT_EQ(rig.log.Count("Port device missing: "), 1);
  EXPECT_EQ(rig.log.Count("Port device back: "), 1);
  EXPECT_EQ(rig.log.Count("Reset COMM"), 0);
}

TEST(Transmission, PauseIsSleptAfterTheTurnThatFollowsIt) {
  TransmissionRig rig;
  rig.Start();
  rig.Thread().Turn().SetPause(0, 300);
  rig.Thread().Turn().WakeUp(false);
  bool paused = false;
  for (int i = 0; i < 2000 && !paused; ++i) {
    paused = rig.Thread().Turn().IsPaused();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(paused);
  for (int i = 0; i < 2000 && rig.Thread().Turn().IsPaused(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(rig.Thread().Turn().IsPaused());
  EXPECT_GE(rig.Thread().Turn().MsSincePause(), 300);
  ASSERT_TRUE(rig.Turn());
}

TEST(Transmission, ServiceWindowFollowsTheLastQuery) {
  TransmissionRig rig;
  rig.Config().Group[1] = 20;
  rig.Start();
  EXPECT_EQ(rig.Thread().Turn().ServiceWindowMs(false), 2) << "no query yet";
  ASSERT_TRUE(rig.Turn());
  EXPECT_EQ(rig.Thread().Turn().ServiceWindowMs(false), 8 / 8 + 20 * 25 / 8 + 2);
  EXPECT_EQ(rig.Thread().Turn().ServiceWindowMs(true), 8 / 8 + 25 / 8 + 2);
  rig.Config().Kod_Zuzoduriro = 1;
  EXPECT_EQ(rig.Thread().Turn().ServiceWindowMs(true), 2 * (8 / 8 + 25 / 8 + 2));
}

TEST(Transmission, TransferWaitsForPermissionAndServesItsGroupInBetween) {
  TransmissionRig rig;
  const std::string rj = DataFile(40000, Date(24, 3, 1), 1);
  WriteFile(rig.Root() / "RJ/RJ240301.011", rj);
  kbxsim::VehicleSetup bus;
  bus.number = 42;
  rig.fleet.vehicles = {bus};
  rig.Config().Group[1] = 1;
  rig.Start();
  std::atomic<int> requests{0};
  rig.Thread().Turn().SetPermissionRequestHandler([&](int port, int64_t) { requests += port == 0; });

  // The master's part: withdraw the permission while the file is written, have the waiting
  // transfer serve its group once, then give the permission back.
  std::jthread master([&](std::stop_token stop) {
    while (!stop.stop_requested() && !rig.Thread().Turn().Programming()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.Thread().Turn().WithdrawPermission(5000);
    while (!stop.stop_requested() && !rig.Thread().Turn().Waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.Thread().Turn().AskToServe();
    while (!stop.stop_requested() && !rig.Thread().Turn().IsServing(true)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    while (!stop.stop_requested() && rig.Thread().Turn().IsServing(true)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    rig.Thread().Turn().GrantPermission();
  });
  ASSERT_TRUE(rig.TurnsUntil([&] {
    const json v = rig.Vehicle(0);
    return !v["received"].empty();
  }, 40)) << rig.Dump();
  master.request_stop();
  master.join();
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(QueriedGroups(rig, frame::kQueryOnRequest).size(), 1u) << "one nested turn, on request";
  EXPECT_EQ(rig.Vehicle(0)["received"][0]["sha256"], kbxsim::Sha256Hex(std::vector<uint8_t>(rj.begin(), rj.end())));
  EXPECT_EQ(rig.log.Count("Przekroczony czas zawieszenia"), 0);
}

TEST(Transmission, TurnGoesOnWhileTheMainThreadIsBusy) {
  TransmissionRig rig;
  rig.fleet.vehicles = {kbxsim::VehicleSetup{}};
  rig.Start();
  ASSERT_TRUE(rig.Turn());
  // A long file-set refresh or a slow disk flush holds the main thread for the whole turn.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  rig.PostToMainThread([released] { released.wait(); });
  rig.turnLimit = std::chrono::seconds(3);
  const bool ended = rig.Turn();
  release.set_value();
  EXPECT_TRUE(ended) << "the panel texts of a turn do not wait for the main thread";
  EXPECT_EQ(rig.panel.StatusText(), "");
  rig.panel.Refresh();
  EXPECT_EQ(rig.panel.statusLabel, "") << "the label follows at the next refresh";
}

TEST(Transmission, BlackBoxPairIsReadDownwardsAndHandedToTheReportProgram) {
  TransmissionRig rig;
  kbxsim::VehicleSetup bus;
  bus.number = 43;
  bus.bboxFrames = 8;
  bus.specialFrames = 3;
  rig.fleet.vehicles = {bus};
  rig.Config().Group[1] = 1;
  rig.Config().MaxFrameBBox = 4;
  rig.Start();
  ASSERT_TRUE(rig.TurnsUntil([&] { return rig.Bus(1, 1)->configStored != 0; }, 60)) << rig.Dump();
  // The report program, a stand-in that joins the pair it is given.
  WriteFile(rig.Root() / "tally", "#!/bin/sh\ncat \"$1\" \"$2\" > 'tally.$$$'\n");
  std::filesystem::permissions(rig.Root() / "tally", std::filesystem::perms::owner_all);
  rig.Bus(1, 1)->Zlecenia()[zlecenie::kBlackBox1] = 1;
  rig.Bus(1, 1)->Zlecenia()[zlecenie::kBlackBox2] = 1;
  rig.Bus(1, 1)->Zlecenia()[zlecenie::kBlackBoxGuard] = 1;
  // On a loaded machine the simulated bus answers late now and then: it falls out of range and
  // is found again some turns later.
  ASSERT_TRUE(rig.TurnsUntil([&] { return rig.Bus(1, 1)->Zlecenia()[zlecenie::kBlackBox2] == 0; }, 60)) << rig.Dump();

  const auto bbox = rig.Reports("BBox", 'b');
  ASSERT_EQ(bbox.size(), 1u);
  EXPECT_EQ(ReadFileBytes(bbox[0]).value_or("").size(), 5u * 264) << "frames 4, 3, 2, 1, 0";
  const auto special = rig.Reports("BBox/SRap", 's');
  ASSERT_EQ(special.size(), 1u);
  EXPECT_EQ(ReadFileBytes(special[0]).value_or("").size(), 3u * 264) << "not capped";
  EXPECT_FALSE(rig.Context().blackBox.current.empty());
  EXPECT_FALSE(rig.Context().blackBox.previous.empty());

  // After the pair the report program ran over both files and its output was archived.
  EXPECT_EQ(rig.Bus(1, 1)->Zlecenia()[zlecenie::kBlackBoxGuard], 0);
  const auto tally = rig.Reports("BBox/Tally", 'z');
  ASSERT_EQ(tally.size(), 1u) << rig.Dump();
  EXPECT_EQ(ReadFileBytes(tally[0]).value_or("").size(), 8u * 264);
  EXPECT_FALSE(std::filesystem::exists(rig.Root() / "tally.$$$"));
  EXPECT_EQ(rig.log.Count(" Tally"), 0);
}

}  // namespace
}  // namespace vkt::test

namespace vkt::test {
namespace {

TEST(Transmission, RefreshesItsFileSetsBetweenTurnsWhenAsked) {
  TransmissionRig rig;
  rig.Start();
  ASSERT_TRUE(rig.Turn());
  // A file copied in while the thread runs reaches its own sets only through a refresh.
  WriteFile(rig.Root() / "RJ/RJ240301.011", DataFile(400, Date(24, 3, 1), 1));
  std::optional<bool> changed = rig.RefreshThroughTurns(true);
  ASSERT_TRUE(changed.has_value()) << "served between two turns";
  EXPECT_TRUE(*changed);
  changed = rig.RefreshThroughTurns(false);
  ASSERT_TRUE(changed.has_value());
  EXPECT_FALSE(*changed) << "nothing new since";
}

}  // namespace
}  // namespace vkt::test
