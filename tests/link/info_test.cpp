#include "vkt/link/info.h"

#include <gtest/gtest.h>

namespace vkt {
namespace {

// Runs one lamp update period (five timer ticks) and returns the lamp colours after it.
std::pair<uint32_t, uint32_t> Period(TPortInfo& p) {
  for (int i = 0; i < 5; ++i) p.Refresh();
  return {p.sendLamp, p.lineLamp};
}

TEST(TPortInfo, LampsShowEachIndicationForOnePeriodInTheLitPhase) {
  TPortInfo p;
  // The initial flags blink red and blue at the second update.
  EXPECT_EQ(Period(p), std::pair(lamp::kWhite, lamp::kWhite));
  EXPECT_EQ(Period(p), std::pair(lamp::kRed, lamp::kBlue));
  EXPECT_EQ(Period(p), std::pair(lamp::kWhite, lamp::kWhite));

  // Raised during the dark phase: shown at the following update, not at once.
  p.sendIndicator = true;
  p.lineIndicator = line_state::kOtherGroup;
  EXPECT_EQ(Period(p), std::pair(lamp::kRed, lamp::kLime));
  EXPECT_FALSE(p.sendIndicator);
  EXPECT_EQ(p.lineIndicator, line_state::kNone);

  for (auto [state, colour] : {std::pair{line_state::kAnnouncement, lamp::kYellow}, {4, lamp::kBlack}, {-1, lamp::kBlack}}) {
    Period(p);  // dark phase
    p.lineIndicator = state;
    EXPECT_EQ(Period(p).second, colour) << state;
  }
}

TEST(TPortInfo, ProgressBarMovesTheStatusLabel) {
  TPortInfo p;
  p.height = 41;
  p.statusLabelHeight = 13;
  p.Refresh();
  EXPECT_FALSE(p.progressBarVisible);
  EXPECT_EQ(p.statusLabelTop, 20 - 6);
  p.progress = 42;
  p.progressVisible = true;
  p.Refresh();
  EXPECT_TRUE(p.progressBarVisible);
  EXPECT_EQ(p.progressBarPosition, 42);
  EXPECT_EQ(p.statusLabelTop, 4);
}

TEST(TPortInfo, StatusTextAndCaption) {
  TPortInfo p;
  EXPECT_EQ(p.Caption(), "Port");
  EXPECT_EQ(p.statusLabel, "Status");
  p.statusText = "START";
  p.ShowStatus();
  EXPECT_EQ(p.statusLabel, "START");
  p.SetCaption("Closed");
  EXPECT_EQ(p.Caption(), "Closed");
}

}  // namespace
}  // namespace vkt
