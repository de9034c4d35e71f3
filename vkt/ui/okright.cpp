#include "vkt/ui/okright.h"

#include "vkt/ui/platform_colours.h"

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

void TOKRightDlg::ShowCloseQuestion(const std::string& title, const std::string& note, std::function<void()> onYes) {
  caption = title;
  color = platform_colour::kRed;
  labelVisible = !note.empty();
  if (labelVisible) LabelRestartPC = note;
  cancelVisible = false;
  yesVisible = true;
  noVisible = true;
  timerEnabled = false;
  SetAction(std::move(onYes));
  visible = true;
}

void TOKRightDlg::ShowRestartCountdown(std::function<void()> onTimeUp) {
  caption = "Restart";
  color = platform_colour::kRed;
  labelVisible = true;
  cancelVisible = true;
  yesVisible = false;
  noVisible = false;
  SetAction(std::move(onTimeUp));
  timerEnabled = true;
  visible = true;
}

}  // namespace vkt
