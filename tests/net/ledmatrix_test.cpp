/*
 * Checks LED_Matrix line by line against FakeMatrixLink, a fake gateway that records every text
 * the matrix sends, using vehicles from a FakeBoardFleet. Make points a matrix at the link's port
 * with a 1 ms turn, so many board rounds pass within short sleeps. WaitForLine returns a line
 * index or -1. Its optional second argument is a mark, so only lines after that mark count. A
 * ManualClock fixed at 10:30:00 lets each test move time by hand instead of waiting for it.
 */
#include "vkt/net/ledmatrix.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/net/fake_board_fleet.h"
#include "tests/net/fake_matrix_link.h"
#include "vkt/core/jezyk.h"

namespace vkt {
namespace {

using std::chrono::milliseconds;
using testing::FakeBoardFleet;
using testing::FakeMatrixLink;

class LedMatrixTest : public ::testing::Test {
 protected:
  LedMatrixTest() { jezyk_.Load("pol", std::string(VKT_SOURCE_DIR) + "/lng"); }

  // Setting enable=false or passing an empty host are the two ways the fourth test keeps a matrix
  // off the network.
  std::unique_ptr<LED_Matrix> Make(bool enable = true, std::string host = "127.0.0.1") {
    LedMatrixSettings s;
    s.enable = enable;
    s.host = std::move(host);
    s.port = link_.Port();
    s.turn = milliseconds(1);
    s.connectTimeout = milliseconds(500);
    return std::make_unique<LED_Matrix>(s, fleet_, jezyk_, clock_);
  }
  // Every board has had its idle pair since line `from`.
  bool AllBoardsIdle(size_t from) {
    // If the idle line of any one board never arrives, the whole check is false.
    for (int d = 1; d <= kLedBoards; ++d)
      if (link_.WaitForLine("CM_StartDisplayIdle;" + std::to_string(d) + ";", from) < 0) return false;
    return true;
  }

  FakeMatrixLink link_;
  FakeBoardFleet fleet_{1};
  TJezyk jezyk_;
  ManualClock clock_{ManualClock::LocalMoment(2024, 5, 6, 10, 30, 0)};
};

TEST_F(LedMatrixTest, EmptyBoardsGoIdleOnceThenAgainAfterTenMinutes) {
  auto led = Make();
  led->Start();
  ASSERT_TRUE(AllBoardsIdle(0));
  const int first = link_.WaitForLine("CM_SetDisplayTime;3;");
  // The idle command must come directly after board 3's SetDisplayTime, so the two lines of the
  // pair go out back to back.
  EXPECT_EQ(link_.Lines().at(first + 1), "CM_StartDisplayIdle;3;");
  EXPECT_EQ(led->connected.load(), 1);
  EXPECT_EQ(led->packetSent.load(), 1);
  EXPECT_EQ(led->DisplayState(3), display_state::kIdle);

  // Five minutes on: nothing new while several refresh rounds pass.
  const size_t before = link_.Count();
  // The clock now reads 10:35. The 250 ms sleep spans many 1 ms turns and must add no line at all.
  clock_.Advance(std::chrono::minutes(5));
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(link_.Count(), before);
  // Stamp 30, minute 41: more than ten apart.
  clock_.Advance(std::chrono::minutes(6));
  EXPECT_TRUE(AllBoardsIdle(before));
  for (const auto& line : link_.Lines()) EXPECT_EQ(line.find("<no CR>"), std::string::npos) << line;
}

TEST_F(LedMatrixTest, QueueReadyAndJobFollowTheTransmission) {
  TKBX3000& a = fleet_.Add(1, 101);
  // With 0x03 as the third value, vehicle 102 is expected on the queue lines of boards 1 and 2.
  // Vehicle 101, added without a third value, shows only on board 1.
  TKBX3000& b = fleet_.Add(1, 102, 0x03);
  auto led = Make();
  led->Start();
  ASSERT_GE(link_.WaitForLine("CM_UpdateDisplayBitmap;1;Queue;101,102;1;"), 0);
  ASSERT_GE(link_.WaitForLine("CM_UpdateDisplayBitmap;2;Queue;102;1;"), 0);
  ASSERT_GE(link_.WaitForLine("CM_UpdateDisplayBitmap;1;Job;0;;;0;0;"), 0);

  size_t mark = link_.Count();
  led->SetFileType(a, 0);
  fleet_.Update(a, [](auto& s) { s.percent = 50; });
  // Language texts travel in Windows-1250 and come back intact.
  EXPECT_GE(link_.WaitForLine("CM_UpdateDisplayBitmap;1;Job;101;Kind0;Proszę czekać 50%;0;0;", mark), 0);
  led->SetFileType(a, -1);
  fleet_.Update(a, [](auto& s) { s.ready = true; s.percent = 0; });
  // Each of the three lines below is searched from the same mark, so their order relative to each
  // other is not checked.
  led->VehicleDone(a);
  mark = link_.Count();
  // The served vehicle ahead of it leaves its blank in the list.
  EXPECT_GE(link_.WaitForLine("CM_UpdateDisplayBitmap;1;Queue; 102;0;", mark), 0);
  EXPECT_GE(link_.WaitForLine("CM_UpdateDisplayBitmap;1;Ready;101;0;0;", mark), 0);
  EXPECT_GE(link_.WaitForLine("CM_UpdateDisplayBitmap;1;Job;101;Gotowe;;0;0;", mark), 0);

  // A configuration read never shows as a job.
  led->SetOperation(b, 4);
  EXPECT_EQ(led->Board(1).jobOperation, 4);
  mark = link_.Count();
  EXPECT_GE(link_.WaitForLine("CM_UpdateDisplayBitmap;2;Ready;;0;0;;0;0;", mark), 0);
}

TEST_F(LedMatrixTest, ReconnectsAfterTheGatewayGoesAway) {
  auto led = Make();
  led->Start();
  ASSERT_TRUE(AllBoardsIdle(0));
  const size_t mark = link_.Count();
  link_.DropClient();
  // Waits up to 300 × 10 ms = 3 s for the link to accept a second connection, which is the
  // reconnect.
  for (int i = 0; i < 300 && link_.Accepted() < 2; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(link_.Accepted(), 2);
  // The board whose turn found the link down starts over and shows its idle pair again.
  EXPECT_GE(link_.WaitFor([](const std::string& l) { return l.rfind("CM_StartDisplayIdle;", 0) == 0; }, mark), 0);
  EXPECT_EQ(led->connected.load(), 1);
}

TEST_F(LedMatrixTest, EmptyHostNeverConnectsAndDisabledNeverRuns) {
  auto idle = Make(true, "");
  idle->Start();
  auto off = Make(false);
  off->Start();
  // Calling Start on a disabled matrix leaves it not running, yet the calls below still update its
  // board records.
  EXPECT_FALSE(off->Running());
  TKBX3000& a = fleet_.Add(1, 101);
  off->SetOperation(a, 2);
  off->SetFileType(a, 6);
  EXPECT_EQ(off->Board(0).currentVehicle, &a);
  EXPECT_EQ(off->Board(0).jobOperation, 2);
  EXPECT_EQ(off->Board(0).jobFileType, 6);
  EXPECT_EQ(off->Board(1).currentVehicle, nullptr);
  // The enabled matrix with an empty host has 200 ms to try; in that time the link must accept
  // nothing.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(link_.Accepted(), 0);
  EXPECT_EQ(idle->connected.load(), 0);
}

TEST_F(LedMatrixTest, ShutdownLeavesEveryBoardIdle) {
  TKBX3000& a = fleet_.Add(1, 101, 0xFF);
  auto led = Make();
  led->Start();
  const int shown = link_.WaitForLine("CM_UpdateDisplayBitmap;8;Queue;101;1;");
  ASSERT_GE(shown, 0);
  led->Terminate();
  led->WaitFor();
  const int last = link_.WaitForLine("CM_StartDisplayIdle;8;", static_cast<size_t>(shown));
  ASSERT_GE(last, 15);
  const auto lines = link_.Lines();
  for (int d = 1; d <= kLedBoards; ++d) {
    // For board d the pair sits at last-15+2(d-1) and the index after it. So the 16 lines ending
    // at `last` are the pairs for boards 1 to 8 in order, and board 8's idle line is `last`
    // itself.
    EXPECT_EQ(lines[last - 15 + 2 * (d - 1)], "CM_SetDisplayTime;" + std::to_string(d) + ";");
    EXPECT_EQ(lines[last - 14 + 2 * (d - 1)], "CM_StartDisplayIdle;" + std::to_string(d) + ";");
  }
  (void)a;
}

TEST_F(LedMatrixTest, VehicleDoneKeepsEachVehicleOnceInTheHistory) {
  auto led = Make(false);
  std::vector<TKBX3000*> v;
  for (uint16_t n = 1; n <= 12; ++n) {
    v.push_back(&fleet_.Add(1, n));
    fleet_.Update(*v.back(), [](auto& s) { s.ready = true; });
  }
  auto done = [&](TKBX3000& x) {
    led->SetOperation(x, 0);
    led->VehicleDone(x);
  };
  for (int i = 0; i < 12; ++i) done(*v[i]);  // 12 … 3 remain, newest first
  auto history = [&] {
    std::vector<int> numbers;
    for (const auto& e : led->Board(0).history) numbers.push_back(e.vehicle ? fleet_.Read(*e.vehicle).number : 0);
    return numbers;
  };
  EXPECT_EQ(history(), (std::vector<int>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3}));
  done(*v[6]);  // entry 5 moves to the front
  // The other entries keep their order and the list stays at ten, so nothing drops out when a
  // vehicle already listed moves to the front.
  EXPECT_EQ(history(), (std::vector<int>{7, 12, 11, 10, 9, 8, 6, 5, 4, 3}));
  EXPECT_EQ(led->Board(0).history[0].operation, 0);
  // Already first: unchanged, yet every board's job is cleared.
  led->SetOperation(*v[6], 3);
  TKBX3000& other = fleet_.Add(1, 99, 0x80);
  led->SetFileType(other, 2);
  led->VehicleDone(*v[6]);
  EXPECT_EQ(history(), (std::vector<int>{7, 12, 11, 10, 9, 8, 6, 5, 4, 3}));
  // Operation 3, set just before this call, does not reach the front entry.
  EXPECT_EQ(led->Board(0).history[0].operation, 0);
  EXPECT_EQ(led->Board(7).currentVehicle, nullptr);
  EXPECT_EQ(led->Board(7).jobFileType, -1);
  // Not ready: no history entry.
  fleet_.Update(*v[0], [](auto& s) { s.ready = false; });
  done(*v[0]);
  // v[0] is vehicle 1. It is not ready, so vehicle 7 stays first.
  EXPECT_EQ(history()[0], 7);
}

}  // namespace
}  // namespace vkt
