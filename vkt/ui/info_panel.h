// TInfo: the information panel on the right-hand tab control, a captioned grid of 18 rows of
// four cells that the vehicle details fill in.
// Main thread only.
#pragma once

#include <array>
#include <string>

namespace vkt {

struct TInfo {
  static constexpr int kRows = 18;
  static constexpr int kColumns = 4;
  static constexpr std::array<int, 3> kColumnWidths = {110, 130, 60};  // column 3 takes the rest

  bool created = false;
  bool visible = false;
  std::string caption;  // language text 12 until the first details
  std::array<std::array<std::string, kColumns>, kRows> cells{};
  unsigned changes = 0;
};

}  // namespace vkt
