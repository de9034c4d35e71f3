// The console's fleet table: every vehicle of the register as a row, searched, filtered, sorted
// and cut into pages on the server, so that the page of a fleet of 8,000 fetches one screen.
// SelectFleet and ReadFleetQuery: any thread. FleetRows: main loop only (it reads the register).
// FleetAnswer: any thread but the main loop (it runs the reading there and reads the history
// off it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vkt/ui/console_server.h"

namespace vkt {

class TForm1;
class TKBX3000;

struct FleetRow {
  const TKBX3000* vehicle = nullptr;
  int group = 0;
  int address = 0;
  int number = 0;
  std::string identity{};  // the identity text the vehicle's reports carry (its registration)
  std::string model{};
  uint32_t lastSeen = 0;  // date word << 16 | time word; 0: never
  int port = 0;           // the first port it is in range of; 0: none
  bool inRange = false;
  bool alarm = false;
  bool blocked = false;
  bool filesDue = false;
  bool reportWaiting = false;
  int reportFill = 0;     // percent
};

enum class FleetSort { kGroup, kNumber, kIdentity, kModel, kLastSeen, kPort, kReportFill };

struct FleetQuery {
  static constexpr size_t kDefaultLimit = 50;
  static constexpr size_t kMaxLimit = 200;

  std::string search{};  // a part of the fleet number or of the identity (any case)
  // Each set: only the vehicles that are so.
  bool inRange = false;
  bool alarm = false;
  bool blocked = false;
  bool filesDue = false;
  bool reportWaiting = false;
  FleetSort sort = FleetSort::kGroup;
  bool descending = false;
  size_t offset = 0;
  size_t limit = kDefaultLimit;
};

// q, in, alarm, blocked, due, report (1/0), sort (group, number, identity, model, lastSeen, port,
// fill), desc, offset, limit. nullopt with error set when a value is not what it should be.
std::optional<FleetQuery> ReadFleetQuery(const ApiQuery& query, std::string& error);

struct FleetSelection {
  size_t total = 0;          // rows that pass the search and the filters
  std::vector<size_t> page;  // indices of the page's rows, in order
};
FleetSelection SelectFleet(const std::vector<FleetRow>& rows, const FleetQuery& query);

std::vector<FleetRow> FleetRows(TForm1& form);

// GET /api/view/fleet: one page of the table with each row's versions and its last fault.
ApiAnswer FleetAnswer(TForm1& form, const ApiQuery& query);

}  // namespace vkt
