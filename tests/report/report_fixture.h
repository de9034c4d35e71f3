// A depot with a small register (group 1 with three vehicles, group 2 with two), the report
// archive and a clock standing at 15 May 2024, 10:00, for the report import and summary tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../depot/depot_fixture.h"
#include "vkt/depot/report_archive.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/register_context.h"

namespace vkt::test {

// A report of that vehicle: sequence number 1, the header fields the import reads.
inline std::string ReportBytes(uint16_t pojNr, uint8_t address, uint8_t group, size_t size = 120) {
  std::string b(size, 'r');
  b[0] = 0;
  b[1] = 1;
  if (size > 60) {
    b[17] = static_cast<char>(pojNr >> 8);
    b[18] = static_cast<char>(pojNr & 0xFF);
    b[50] = static_cast<char>(address);
    b[60] = static_cast<char>(group);
  }
  return b;
}

inline void SetFileTime(const fs::path& p, std::chrono::system_clock::time_point t) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(t));
}

class ReportTest : public DepotTest {
 protected:
  ReportTest() {
    config.FirstGroup = 1;
    config.GroupsCount = 2;
    config.Group[1] = 3;
    config.Group[2] = 2;
    config.PathFolderImportRpr = "ImportRpt";
    config.VktKztNorden = true;
    config.MinHourGetRaport = 26;
    config.NameFileRaportVKT = "DEPOT1";
    reg.clock = &clock;
    fleet.Start();
  }

  TKBX3000& Vehicle(int position, int address) { return *fleet.Group(position)->FindAddress(address); }
  // Marks a vehicle seen with that number.
  TKBX3000& Seen(int position, int address, uint16_t pojNr) {
    TKBX3000& v = Vehicle(position, address);
    v.Param().seen = 1;
    v.Param().PojNr = pojNr;
    return v;
  }

  RegisterContext reg{config, log, jezyk};
  FleetRegister fleet{reg, root};
  ReportArchive archive{context};
};

}  // namespace vkt::test
