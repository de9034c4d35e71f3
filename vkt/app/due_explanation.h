// "Why is this file due": for every file kind of one vehicle, whether the group service would
// write it and the reasons in a depot operator's words. It asks the same functions the
// work-order determination and the group service decide with (due_rules.h, write_gates.h).
// Main loop only (it reads the register as the window does).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "vkt/fleet/file_set_copies.h"

namespace vkt {

class TKBX3000;
class TKonfiguracja;
struct RegisterContext;
struct VehicleServiceState;

struct DueFacts {
  const TKonfiguracja& config;
  const RegisterContext& reg;
  const sWszystkiePliki& set;         // the set the vehicle's type word selects
  const VehicleServiceState* state;   // the group service's per-vehicle state; null when none yet
  int dayType = 1;                    // today's day type from the timetable in force
  std::chrono::system_clock::time_point now{};
};

nlohmann::json ExplainDue(const TKBX3000& v, const DueFacts& facts);

// "general", "general test", "own", "group", "group test": the set the type word selects.
std::string FileSetWords(uint16_t typeWord);

}  // namespace vkt
