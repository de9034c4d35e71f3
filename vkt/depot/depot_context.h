// What the depot's file code needs of the server around it: the depot folder, the settings,
// the event log, the language table and the clock.
// Plain references: any thread that may use the objects behind them.
#pragma once

#include <filesystem>

namespace vkt {

class Clock;
class TEventLog;
class TJezyk;
class TKonfiguracja;

struct DepotContext {
  std::filesystem::path root;  // the depot folder; relative settings are taken from it
  const TKonfiguracja* config = nullptr;
  TEventLog* log = nullptr;
  const TJezyk* jezyk = nullptr;
  const Clock* clock = nullptr;
};

}  // namespace vkt
