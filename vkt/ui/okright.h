// TOKRightDlg: the countdown dialog model. The main window shows it as the timed restart of the
// computer (the countdown runs) and as the confirmation before closing (only the buttons act).
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vkt {

class TOKRightDlg {
 public:
  static constexpr int kStartSeconds = 15;

  TOKRightDlg() { UpdateLabel(); }

  void SetAction(std::function<void()> action) { action_ = std::move(action); }
  // The question before closing: Yes runs `onYes`; `note` (when not empty) stands in the label.
  void ShowCloseQuestion(const std::string& title, const std::string& note, std::function<void()> onYes);
  // The timed restart: the countdown runs and `onTimeUp` follows unless Cancel comes first.
  void ShowRestartCountdown(std::function<void()> onTimeUp);
  void UpdateLabel();

  // Timer1, every second while it runs.
  void Timer1Timer();
  void CancelBtnClick();
  void ButtonOffYesClick();
  void ButtonOffNoClick();

  // What the form shows.
  std::string caption = "Restart";
  uint32_t color = 0;
  bool visible = false;
  bool labelVisible = true;
  std::string LabelRestartPC;
  bool cancelVisible = true;
  bool yesVisible = true;
  bool noVisible = true;
  bool timerEnabled = false;
  int32_t secondsLeft = kStartSeconds;

 private:
  std::function<void()> action_;
};

}  // namespace vkt
