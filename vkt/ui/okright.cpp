#include "vkt/ui/okright.h"

namespace vkt {

void TOKRightDlg::UpdateLabel() {
  LabelRestartPC = "Komputer zostanie zrestartowany za: " + std::to_string(secondsLeft) + " sek.";
}

void TOKRightDlg::Timer1Timer() {
  // The action runs once, on the tick that finds 0; an action that leaves the program running
  // lets the count go on below zero until Cancel resets it.
  if (secondsLeft == 0 && action_) action_();
  --secondsLeft;
  UpdateLabel();
}

void TOKRightDlg::CancelBtnClick() {
  timerEnabled = false;
  secondsLeft = kStartSeconds;
  visible = false;
}

void TOKRightDlg::ButtonOffYesClick() {
  if (action_) action_();
}

void TOKRightDlg::ButtonOffNoClick() { visible = false; }

}  // namespace vkt
