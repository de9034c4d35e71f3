// What the vehicle register needs from the main window: settings, event log, language texts,
// the clock, the service mode, the file-set copies, the file kinds' names and switches, and the
// hooks through which it asks for repaints and hands over per-port state.
// Built by the main thread before any vehicle exists; afterwards the hooks and settings are only
// read. serviceMode and the repaint counter may be touched by any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/clock.h"
#include "vkt/fleet/file_set_copies.h"
#include "vkt/fleet/records.h"

namespace vkt {

class TKonfiguracja;
class TEventLog;
class TJezyk;
class TKBX3000;
class TGrupa;
class AntennaEventLists;
class HistorySink;

// Per file kind, what the register needs of the file-kind table.
struct FileKindTraits {
  std::string shortName;
  bool eraseOnNewVehicle = false;
  bool writeAutomatically = false;
};

struct RegisterContext {
  RegisterContext(const TKonfiguracja& config, TEventLog& log, const TJezyk& jezyk)
      : config(config), log(log), jezyk(jezyk) {}
  RegisterContext(const RegisterContext&) = delete;
  RegisterContext& operator=(const RegisterContext&) = delete;

  const TKonfiguracja& config;
  TEventLog& log;
  const TJezyk& jezyk;
  const Clock* clock = &SystemClock::Instance();
  std::atomic<bool> serviceMode{false};
  FileSetCopies fileSets;
  std::array<FileKindTraits, kFileKinds> kinds{};

  // Repaint requests: counted here, and passed on to the window model when it listens.
  std::atomic<unsigned> repaintRequests{0};
  std::function<void()> onRepaint;
  // The selected vehicle's details must be refreshed (details grid of the console).
  std::function<void(const TKBX3000&)> onDetails;
  // A vehicle entered or left range on a port: the main window takes its per-port state.
  std::function<void(const TKBX3000&, int port, bool inRange)> onPortState;
  // Whether the thread of a port reports its port as working; unset = working.
  std::function<bool(int port)> portWorking;

  // The all-groups view (position 0) and the antenna event lists; may be null.
  TGrupa* allGroups = nullptr;
  AntennaEventLists* antenna = nullptr;
  // The vehicles' history; may be null.
  HistorySink* history = nullptr;

  void RequestRepaint() {
    repaintRequests.fetch_add(1, std::memory_order_relaxed);
    if (onRepaint) onRepaint();
  }
  Clock::time_point Now() const { return clock->Now(); }
  bool PortWorking(int port) const { return !portWorking || portWorking(port); }
  bool Irda() const;
  // Date word and time word of the clock's local time now.
  uint16_t TodayWord() const;
  uint16_t NowTimeWord() const;
  // Position of a group number (FirstGroup is position 1); 0 when it is not configured.
  int PositionOf(int group) const;
};

}  // namespace vkt
