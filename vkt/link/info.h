// TPortInfo: the model of one port panel. Its transmission thread writes the caption, the status
// text, the lamp flags and the progress; the main thread's 30 ms timer turns the flags into
// blinking lamps and a progress bar, and the console draws what the model holds.
// Flag fields, the caption and the status text: any thread (the transmission thread never waits
// for the main thread to show them). Everything else: main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "vkt/ui/platform_colours.h"

namespace vkt {

// Lamp colours as the platform stores them.
namespace lamp = platform_colour;

// Values of lineIndicator.
namespace line_state {
inline constexpr int32_t kNone = 0;
inline constexpr int32_t kValidFrame = 1;     // from the asked vehicle or group
inline constexpr int32_t kAnnouncement = 2;   // another station heard
inline constexpr int32_t kOtherGroup = 3;     // an answer from a group not asked
}  // namespace line_state

class TPortInfo {
 public:
  // The two-line port caption, written by the opening and closing of the port.
  void SetCaption(std::string text);
  std::string Caption() const;

  // The status text the label takes at the next refresh; written by the transmission thread.
  void SetStatus(std::string text);
  std::string StatusText() const;

  // Written by the transmission thread.
  std::atomic<bool> sendIndicator{true};
  std::atomic<int32_t> lineIndicator{line_state::kValidFrame};
  std::atomic<bool> progressVisible{false};
  std::atomic<uint8_t> progress{0};

  // Main thread: the status label takes the status text.
  void ShowStatus() { statusLabel = StatusText(); }
  // Main thread, every 30 ms: a new status text, the progress bar, and the lamps on every fifth
  // call.
  void Refresh();
  // Main thread: a new status text and the progress bar, the lamps left as they are.
  void RefreshStatusAndProgress();

  // What the controls show (main thread).
  std::string title = "<>";
  std::string statusLabel = "Status";
  uint32_t sendLamp = lamp::kWhite;
  uint32_t lineLamp = lamp::kWhite;
  bool progressBarVisible = false;
  int progressBarPosition = 0;
  int height = 40;            // set by the creator
  int statusLabelHeight = 13;
  int statusLabelTop = 0;
  bool blinkPhase = false;
  uint8_t tickCount = 0;

 private:
  mutable std::mutex captionLock_;
  std::string caption_ = "Port";
  std::string statusText_;
  std::atomic<bool> statusChanged_{false};
};

}  // namespace vkt
