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

// Gives bytes the header a data file of that version carries: date, number and checksum.
inline void SealDataFile(std::string& b, uint16_t date, uint8_t number) {
  if (b.size() < 11) b.resize(11);
  b[1] = static_cast<char>(date >> 8);
  b[2] = static_cast<char>(date & 0xFF);
  b[10] = static_cast<char>(number);
  uint8_t sum = 0;
  for (size_t i = 1; i < b.size(); ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(b[i]));
  b[0] = static_cast<char>(sum);
}

}  // namespace vkt::test
