// What the window tells about one vehicle: the rows of the information grid and the two hint
// texts shown when the mouse rests on its tile.
// Main thread only (reads vehicle fields the transmission threads write whole).
#pragma once

#include <array>
#include <functional>
#include <string>

#include "vkt/ui/info_panel.h"

namespace vkt {

class TKBX3000;

using LanguageText = std::function<std::string(int)>;

// The grid rows of the vehicle; kindNames: the display names of the 12 file kinds.
void WriteDetails(const TKBX3000& v, const LanguageText& text, const std::array<std::string, 12>& kindNames,
                  TInfo& info);
// The bookkeeping's date-time stamp as "YYYY-MM-DD   HH:MM:SS" (days since 1899-12-30).
std::string DetailsStampText(double stamp);

struct VehicleHint {
  std::string shortText;  // the tooltip
  std::string longText;   // + the pending writes, for the status bar
};
// shortNames: the 12 short names of the file kinds.
VehicleHint MakeVehicleHint(const TKBX3000& v, const LanguageText& text, const std::array<std::string, 12>& shortNames);

}  // namespace vkt
