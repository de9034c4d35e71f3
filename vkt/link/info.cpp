/*
 * Implements TPortInfo's two sides. The setters and getters for the caption and status text copy
 * strings under captionLock_, so any thread can use them. The refresh methods run on the main
 * thread: they pick up a changed status text, lay out the progress bar and blink the lamps from
 * the atomic flags the transmission thread sets.
 */
#include "vkt/link/info.h"

namespace vkt {

void TPortInfo::SetCaption(std::string text) {
  std::lock_guard lock(captionLock_);
  caption_ = std::move(text);
}

std::string TPortInfo::Caption() const {
  std::lock_guard lock(captionLock_);
  return caption_;
}

void TPortInfo::SetStatus(std::string text) {
  {
    std::lock_guard lock(captionLock_);
    statusText_ = std::move(text);
  }
  statusChanged_.store(true);
}

std::string TPortInfo::StatusText() const {
  std::lock_guard lock(captionLock_);
  return statusText_;
}

// With the progress bar shown, the label sits at the top. Otherwise it is centred; for example,
// height 40 and label height 13 give 20 - 6 = 14.
void TPortInfo::RefreshStatusAndProgress() {
  if (statusChanged_.exchange(false)) ShowStatus();
  if (progressVisible.load()) {
    progressBarVisible = true;
    progressBarPosition = progress.load();
    statusLabelTop = 4;
  } else {
    progressBarVisible = false;
    statusLabelTop = height / 2 - statusLabelHeight / 2;
  }
}

void TPortInfo::Refresh() {
  RefreshStatusAndProgress();
  // Post-increment means calls with ticks 0 to 3 return early and the fifth call proceeds, so
  // lamps change on every fifth refresh.
  const uint8_t ticks = tickCount++;
  if (ticks < 4) return;
  tickCount = 0;

  uint32_t send = lamp::kWhite;
  uint32_t line = lamp::kWhite;
  // Indicators are consumed only on the lit phase, and each event shows once. Both lamps are white
  // on the other phase, which makes them blink.
  if (blinkPhase) {
    if (sendIndicator.exchange(false)) send = lamp::kRed;
    const int32_t state = lineIndicator.exchange(line_state::kNone);
    switch (state) {
      case line_state::kNone: break;
      case line_state::kValidFrame: line = lamp::kBlue; break;
      case line_state::kAnnouncement: line = lamp::kYellow; break;
      case line_state::kOtherGroup: line = lamp::kLime; break;
      default: line = lamp::kBlack; break;
    }
  }
  blinkPhase = !blinkPhase;
  sendLamp = send;
  lineLamp = line;
}

}  // namespace vkt
