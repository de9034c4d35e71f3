// The countdown dialog: the count, the action on the tick that finds zero, and its buttons.
#include <gtest/gtest.h>

#include "vkt/ui/okright.h"

namespace vkt {
namespace {

TEST(OKRightDlg, CountsDownFifteenSecondsShowsZeroForOneTickThenRunsTheActionOnce) {
  TOKRightDlg dlg;
  int runs = 0;
  dlg.SetAction([&] { ++runs; });
  EXPECT_EQ(dlg.LabelRestartPC, "Komputer zostanie zrestartowany za: 15 sek.");
  for (int tick = 1; tick <= 15; ++tick) {
    dlg.Timer1Timer();
    EXPECT_EQ(runs, 0) << tick;
  }
  EXPECT_EQ(dlg.LabelRestartPC, "Komputer zostanie zrestartowany za: 0 sek.");
  dlg.Timer1Timer();
  EXPECT_EQ(runs, 1);
  // An action that leaves the program running lets the count go negative without rerunning.
  dlg.Timer1Timer();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(dlg.LabelRestartPC, "Komputer zostanie zrestartowany za: -2 sek.");
  dlg.CancelBtnClick();
  EXPECT_EQ(dlg.secondsLeft, 15);
  EXPECT_FALSE(dlg.visible);
  EXPECT_FALSE(dlg.timerEnabled);
}

TEST(OKRightDlg, ButtonsYesRunsTheActionAndStaysNoHidesAndKeepsTheCount) {
  TOKRightDlg dlg;
  dlg.ButtonOffYesClick();  // no action yet: nothing happens
  int runs = 0;
  dlg.SetAction([&] { ++runs; });
  dlg.visible = true;
  dlg.timerEnabled = true;
  dlg.Timer1Timer();
  dlg.ButtonOffYesClick();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(dlg.visible);
  EXPECT_TRUE(dlg.timerEnabled);
  dlg.ButtonOffNoClick();
  EXPECT_FALSE(dlg.visible);
  EXPECT_TRUE(dlg.timerEnabled);
  EXPECT_EQ(dlg.secondsLeft, 14);
}

}  // namespace
}  // namespace vkt
