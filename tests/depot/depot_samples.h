// Sample depot settings and data files shared by the depot tests and the depot benchmark.
#pragma once

#include <cstdint>
#include <string>

#include "vkt/core/konfiguracja.h"
#include "vkt/depot/file_kinds.h"

namespace vkt::test {

// The default folders of a depot, groups 1 to groupsCount.
inline void SampleDepotSettings(TKonfiguracja& config, int groupsCount) {
  const char* sources[kFileKindCount] = {"RJ", "RJ", "Taryfy", "Taryfy", "Cl", "Rk", "Ld", "Bmp", "MP3", "MOTE", "Bmp_Res", "Firm"};
  for (int k = 0; k < kFileKindCount; ++k) config.SourcePath[k] = sources[k];
  config.TestDir = "Test";
  config.MOTE_Mask = "TBL??????.??1";
  config.ReklamyPojazd = "RK_POJ";
  config.Raporty = "Raporty";
  config.BBox = "BBox";
  config.SRap = "BBox/SRap";
  config.SRapTally = "BBox/Tally";
  config.FirstGroup = 1;
  config.GroupsCount = static_cast<uint8_t>(groupsCount);
}


}  // namespace vkt::test
