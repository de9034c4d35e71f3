#include "vkt/ui/okright.h"

#include <gtest/gtest.h>

namespace vkt {
namespace {

TEST(Countdown, RunsTheActionOnTheSixteenthTickAfterShowingZero) {
  TOKRightDlg dlg;
  int runs = 0;
  dlg.SetAction([&] { ++runs; });
  EXPECT_EQ(dlg.LabelRestartPC, "Komputer zostanie zrestartowany za: 15 sek.");
  for (int i = 0; i < 15; ++i) dlg.Timer1Timer();
  EXPECT_EQ(dlg.LabelRestartPC, "Komputer zostanie zrestartowany za: 0 sek.");
  EXPECT_EQ(runs, 0);
  dlg.Timer1Timer();
  EXPECT_EQ(runs, 1);
  dlg.Timer1Timer();  // a failed action is not run again below zero
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(dlg.secondsLeft, -2);
  dlg.CancelBtnClick();
  EXPECT_EQ(dlg.secondsLeft, 15);
  EXPECT_FALSE(dlg.visible);
}

TEST(Countdown, ButtonsOfTheConfirmation) {
  TOKRightDlg dlg;
  dlg.ButtonOffYesClick();  // no action: nothing
  int runs = 0;
  dlg.SetAction([&] { ++runs; });
  dlg.visible = true;
  dlg.ButtonOffYesClick();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(dlg.visible);
  dlg.Timer1Timer();
  dlg.ButtonOffNoClick();
  EXPECT_FALSE(dlg.visible);
  EXPECT_EQ(dlg.secondsLeft, 14);
}

}  // namespace
}  // namespace vkt
