// What the main window shows apart from its controls: its title and caption, the group tab
// control, the status bar, the confirmation dialog and the enabled states the server sets.
// Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "vkt/ui/okright.h"

namespace vkt {

class TGrupa;

// One tab page of the group tab control and the group view on it.
struct TGroupTab {
  int tag = 0;          // tab position
  int group = 0;        // group number; 0 for the all-groups view
  std::string caption;
  bool tabVisible = true;
  int inRange = 0;      // vehicles marked in range, counted by the tick
  TGrupa* view = nullptr;
};

// The status bar: panel texts and widths and the three indicator colours.
struct TStatusBar {
  static constexpr int kPanels = 6;
  std::array<std::string, kPanels> text{};
  std::array<int, kPanels> width{};
  uint32_t terminalColour = 0xFFFFFF;
  uint32_t locationColour = 0;  // the status bar's own colour at start
  uint32_t externTableColour = 0xFFFFFF;
  uint32_t background = 0xF0F0F0;
  unsigned repaints = 0;
};

// The decomposed current moment of the main window.
struct TCurrentMoment {
  std::chrono::system_clock::time_point moment{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

struct WindowState {
  std::string title;
  std::string caption;
  std::vector<TGroupTab> tabs;
  int selectedTab = 0;
  TStatusBar status;
  TOKRightDlg okRight;
  bool closeItem = true;  // the system menu still has its Close item
  bool enabled = true;
  bool serviceButtonEnabled = true;

  // A tab that does not exist leaves the choice as it is.
  void SelectTab(int tab) {
    if (tab >= 0 && tab < static_cast<int>(tabs.size())) selectedTab = tab;
  }
};

}  // namespace vkt
