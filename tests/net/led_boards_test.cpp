/*
 * Drives the LED board message builder through a fake fleet of two groups. BuildQueueText turns
 * each board's waiting vehicles into a comma list, and ComposeBoardMessage combines that list with
 * the work record, the display state and the texts into Queue, Ready and Job lines, or into the
 * idle pair when nothing is listed. The display state is passed in and changed by the compose
 * call, so each test resets or reads it between calls.
 */
#include "vkt/net/led_boards.h"

#include <gtest/gtest.h>

#include "tests/net/fake_board_fleet.h"

namespace vkt {
namespace {

using testing::FakeBoardFleet;

// Used in the expected strings as the operation name ("Odczyt"), the file-type prefix ("Zapis:"),
// the status ("Czekaj") and the served text ("Gotowe").
const BoardTexts kTexts{"Odczyt", "Zapis:", "Czekaj", "Gotowe"};

class LedBoardsTest : public ::testing::Test {
 protected:
  // Builds the queue text for the same board each time, so the message follows the fleet's current
  // state.
  std::string Compose(int board, int minute = 30) {
    return ComposeBoardMessage(board, BuildQueueText(fleet_, fleet_.GroupsCount(), board), record_, state_, fleet_,
                               kTexts, minute);
  }
  FakeBoardFleet fleet_{2};
  TStanPracyETL record_;
  int8_t state_ = display_state::kConnected;
};

TEST_F(LedBoardsTest, QueueTextMarksWaitingVehiclesAndSkipsOthers) {
  TKBX3000& a = fleet_.Add(1, 101);
  TKBX3000& b = fleet_.Add(1, 102);
  TKBX3000& ready = fleet_.Add(1, 103);
  fleet_.Add(2, 201, 0x02);  // another board
  TKBX3000& unused = fleet_.Add(2, 202);
  TKBX3000& c = fleet_.Add(2, 203);
  fleet_.Update(a, [](auto& s) { s.statusBit1 = s.dueMarked = true; });
  fleet_.Update(b, [](auto& s) { s.minusMarker = true; });
  fleet_.Update(ready, [](auto& s) { s.ready = true; });
  fleet_.Update(unused, [](auto& s) { s.inUse = false; });
  fleet_.Update(c, [](auto& s) { s.statusBit1 = s.minusMarker = s.dueMarked = true; });
  // Traced: a shows "+!", b shows "-", c shows all three marks, and both groups are walked in
  // order. ready and unused are skipped, 201 appears only on board 1 (mask 0x02), and board 2 has
  // no vehicles.
  EXPECT_EQ(BuildQueueText(fleet_, 2, 0), "+!101,-102,+-!203,");
  EXPECT_EQ(BuildQueueText(fleet_, 2, 1), "201,");
  EXPECT_EQ(BuildQueueText(fleet_, 2, 2), "");
  // Served vehicles only: a lone blank, so the lists are still sent.
  FakeBoardFleet served(1);
  served.Update(served.Add(1, 5), [](auto& s) { s.ready = true; });
  EXPECT_EQ(BuildQueueText(served, 1, 0), " ");
  // An unreadable vehicle replaces what was gathered; the walk goes on.
  fleet_.Break(c);
  // The text becomes the error for group 12 (position 2 plus 10) at slot 2. Breaking a as well
  // still leaves only c's error, so only the last unreadable vehicle is named.
  EXPECT_EQ(BuildQueueText(fleet_, 2, 0), "Err:GR:12: Ad:2,");
  fleet_.Break(a);
  EXPECT_EQ(BuildQueueText(fleet_, 2, 0), "Err:GR:12: Ad:2,");
}

TEST_F(LedBoardsTest, ListsWithEachKindOfJobLine) {
  TKBX3000& a = fleet_.Add(1, 101);
  fleet_.Add(1, 102);
  fleet_.Update(a, [](auto& s) { s.percent = 42; });
  // Each case sets the record's operation, file type and current vehicle. Expected outcomes:
  // operation 4 and the file type 2 case without a vehicle add no Job line; file type 12 gets no
  // kind name; the file-type cases show a's 42%.
  struct Case {
    int8_t operation, fileType;
    const TKBX3000* current;
    const char* job;
  } cases[] = {
      {-1, -1, nullptr, "\r\nCM_UpdateDisplayBitmap;1;Job;0;;;0;0;"},
      {0, -1, &a, "\r\nCM_UpdateDisplayBitmap;1;Job;101;Odczyt;Czekaj;0;0;"},
      {4, -1, &a, ";0;0;"},  // no job line: the Ready line's tail is followed by another
      {7, 3, &a, "\r\nCM_UpdateDisplayBitmap;1;Job;101;Kind3;Czekaj 42%;0;0;"},
      {-1, 11, &a, "\r\nCM_UpdateDisplayBitmap;1;Job;101;Kind11;Czekaj 42%;0;0;"},
      {-1, 12, &a, "\r\nCM_UpdateDisplayBitmap;1;Job;101;;Czekaj 42%;0;0;"},
      {-1, 2, nullptr, ";0;0;"},
  };
  for (const Case& c : cases) {
    record_.jobOperation = c.operation;
    record_.jobFileType = c.fileType;
    record_.currentVehicle = c.current;
    // Reset to idle so each case starts from the same state; the first compose turns it into
    // kShown with Queue flag 1.
    state_ = display_state::kIdle;
    EXPECT_EQ(Compose(0), std::string("CM_UpdateDisplayBitmap;1;Queue;101,102;1;\r\n"
                                      "CM_UpdateDisplayBitmap;1;Ready;;0;0;") +
                              c.job)
        << int(c.operation) << "/" << int(c.fileType);
    EXPECT_EQ(state_, display_state::kShown);
    // Shown before: the Queue flag is 0.
    EXPECT_EQ(Compose(0).substr(0, 44), "CM_UpdateDisplayBitmap;1;Queue;101,102;0;\r\nC");
  }
}

TEST_F(LedBoardsTest, ReadyListHoldsAtMostFourServedAndNamesTheLastOne) {
  fleet_.Add(1, 1);  // one waiting vehicle keeps the lists on
  for (uint16_t n = 11; n <= 20; ++n) {
    TKBX3000& v = fleet_.Add(2, n);
    fleet_.Update(v, [](auto& s) { s.ready = true; });
    // Shifts the history down one entry, so history[0] is always the newest served vehicle, ending
    // with 20.
    for (int k = kBoardHistory - 1; k > 0; --k) record_.history[k] = record_.history[k - 1];
    record_.history[0] = {&v, -1, -1};
  }
  const std::string m = Compose(0);
  // Of ten served vehicles, only the four newest are listed, newest first.
  EXPECT_NE(m.find(";Ready;20,19,18,17;0;0;\r\n"), std::string::npos) << m;
  EXPECT_NE(m.find(";Job;20;Gotowe;;0;0;"), std::string::npos) << m;
  // A job on the newest one: it leaves the Ready list while the job runs.
  record_.currentVehicle = record_.history[0].vehicle;
  record_.jobOperation = 0;
  EXPECT_NE(Compose(0).find(";Ready;19,18,17,16;0;0;"), std::string::npos);
  // Still in service: no "served" text.
  record_.jobOperation = -1;
  fleet_.Update(*record_.history[0].vehicle, [](auto& s) { s.inService = true; });
  EXPECT_NE(Compose(0).find(";Job;0;;;0;0;"), std::string::npos);
}

TEST_F(LedBoardsTest, WithoutQueueAJobOrTheIdlePair) {
  // a is listed on board 0x02 only, so board 0 has no queue and the message is the Job line alone.
  // Its last field is 1 on the first send and 0 after that.
  TKBX3000& a = fleet_.Add(1, 101, 0x02);  // listed elsewhere only
  record_.currentVehicle = &a;
  record_.jobOperation = 0;
  EXPECT_EQ(Compose(0), "CM_UpdateDisplayBitmap;1;Job;101;Odczyt;Czekaj;0;1;");
  EXPECT_EQ(Compose(0), "CM_UpdateDisplayBitmap;1;Job;101;Odczyt;Czekaj;0;0;");
  record_.jobOperation = 8;
  EXPECT_EQ(Compose(0), "");
  record_.jobOperation = -1;
  record_.jobFileType = 5;
  fleet_.Update(a, [](auto& s) { s.percent = 7; });
  // Without a queue, the percent follows the status with no space, unlike "Czekaj 42%" above.
  EXPECT_EQ(Compose(0), "CM_UpdateDisplayBitmap;1;Job;101;Zapis:Kind5;Czekaj7%;0;0;");
  record_.jobFileType = -1;

  struct Case {
    int minute;
    bool sent;
  } idle[] = {{55, true}, {58, false}, {45, false}, {6, true}, {17, true}, {16, false}};
  for (const Case& c : idle) {
    EXPECT_EQ(Compose(0, c.minute), c.sent ? "CM_SetDisplayTime;1;\r\nCM_StartDisplayIdle;1;" : "")
        << "minute " << c.minute;
    EXPECT_EQ(state_, display_state::kIdle);
  }
}

}  // namespace
}  // namespace vkt
