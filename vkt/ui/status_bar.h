// The nine panels of the main window's status bar as the page draws them: texts, widths,
// the three indicator colours and the hint of each panel.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vkt {

struct TStatusBar;

struct TStatusPanel {
  std::string text;
  int width = 0;  // -1: the rest of the bar
  std::optional<uint32_t> colour;  // 0xRRGGBB for the indicator panels
  std::string hint;
};

inline constexpr int kStatusPanels = 9;
inline constexpr const char* kUndefinedPanelHint = "Nie zdefiniowany";

// applicationHint: panel 0; first and second: records waiting in the two location lists.
std::array<TStatusPanel, kStatusPanels> StatusPanels(const TStatusBar& bar, const std::string& applicationHint,
                                                     int first, int second, int cntRec);

}  // namespace vkt
