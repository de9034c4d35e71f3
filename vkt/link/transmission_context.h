// Everything the eight transmission threads share: the settings, the event log, the language
// table, the vehicle register, the depot folder with its report archive, the main thread's
// synchronised call, the line display link, the server-wide black-box pair and the per-vehicle
// service state. Built by the owner of the threads before the first one starts.
// Any thread: references are fixed after construction; the black-box pair is used only under
// "ZabezpieczenieZapisuRapNaHDD"; the flags are atomic.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "common/clock.h"
#include "vkt/depot/depot_context.h"
#include "vkt/fleet/records.h"
#include "vkt/link/line_display_sink.h"
#include "vkt/link/port_counters.h"
#include "vkt/link/turn_bell.h"
#include "vkt/link/vehicle_service_state.h"

namespace vkt {

class TKonfiguracja;
class TEventLog;
class TJezyk;
class TGrupa;
class ReportArchive;
struct RegisterContext;

// The waits of the thread that a test may shorten; the defaults are the server's.
struct TransmTimings {
  int startupStepMs = 1000;     // between the checks for the main window's start-up
  int startupChecks = 10;
  // A port whose device went away is tried again every deviceRetryMs for deviceSteadyMs, then
  // at a pause that doubles up to deviceRetryMaxMs, so a device that returns even after a long
  // absence is served again within about 10 s. A failed try is one open() call.
  int deviceRetryMs = 2000;
  int deviceSteadyMs = 30000;
  int deviceRetryMaxMs = 8000;
  int afterResetMs = 1000;
  int afterReportMs = 1300;
  int tallyWaitMs = 2000;
  bool staggerStart = true;     // (8 - port) × 33 + 22 ms before anything else
};

struct BlackBoxPair {
  std::string previous;
  std::string current;
};

struct TransmissionContext {
  TransmissionContext(const TKonfiguracja& config, TEventLog& log, const TJezyk& jezyk, RegisterContext& reg,
                      ReportArchive& archive, DepotContext depot)
      : config(config), log(log), jezyk(jezyk), reg(reg), archive(archive), depot(std::move(depot)) {}
  TransmissionContext(const TransmissionContext&) = delete;
  TransmissionContext& operator=(const TransmissionContext&) = delete;

  const TKonfiguracja& config;
  TEventLog& log;
  const TJezyk& jezyk;
  RegisterContext& reg;
  ReportArchive& archive;
  DepotContext depot;  // root: the depot folder

  // mGrupy: position 0 the all-groups view, 1 … GroupsCount the groups.
  std::array<TGrupa*, kGroupPositions> groups{};

  // Runs a task on the main thread and waits for it, giving up when the calling thread is told
  // to stop (MainLoop::Synchronize in the server); a direct call when not set.
  std::function<void(const std::function<void()>&, std::stop_token)> synchronize;
  // True once the main window has stored its master password (start-up done); true when not set.
  std::function<bool()> startupDone;
  // The main window's service mode is reg.serviceMode; this is the minute tick's write test of
  // the temporary report folder.
  std::atomic<bool> tempFolderOk{true};

  LineDisplaySink* display = nullptr;  // no-op when null
  BlackBoxPair blackBox;
  VehicleServiceStates vehicles;
  TransmTimings timings;
  // Per port (index = port - 1), kept here so that a replaced thread counts on.
  std::array<PortCounters, kPortCount> counters;
  TurnBell turnBell;  // rung by every thread for the master transmission

  const Clock& clock() const;
  void Synchronize(const std::function<void()>& task, std::stop_token stop = {}) const {
    if (synchronize) synchronize(task, stop);
    else task();
  }
  LineDisplaySink& Display() const;
  TGrupa* Group(int position) const {
    return position >= 0 && position < kGroupPositions ? groups[position] : nullptr;
  }
};

}  // namespace vkt
