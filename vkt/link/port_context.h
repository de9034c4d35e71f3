// PortContext: what the parts of one transmission thread's group service share: the port's
// serial line with its frame link and answer table, the transmission log, the file-set manager,
// the port's panel and counters, its group choice, the turn state the master steers, the day-type
// byte, the vehicle being written and the step the service has reached. transm owns it and
// hands it to its presence rounds and vehicle tasks by reference.
// Construction: the owner's thread. Everything else: its own transmission thread, except the
// atomics, which any thread may read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "vkt/link/frame_link.h"
#include "vkt/link/port_groups.h"
#include "vkt/link/rs232.h"
#include "vkt/link/transmission_context.h"
#include "vkt/link/transmission_log.h"

namespace vkt {

class TPortInfo;
class TPliki;
class TKBX3000;
class TurnState;

struct PortContext {
  // port: 1 … 8; panel may be null. answered: a vehicle answered a frame (the thread is alive).
  PortContext(TransmissionContext& shared, TPortInfo* panel, int port, TurnState& turn,
              std::function<void()> answered);
  ~PortContext();
  PortContext(const PortContext&) = delete;
  PortContext& operator=(const PortContext&) = delete;

  TransmissionContext& shared;
  const TKonfiguracja& cfg;
  const int number;  // the port, 1 … 8
  TPortInfo* const panel;
  TurnState& turn;
  PortCounters& counters;
  PortGroups groups;
  Mcommport line;
  TTransmissionLog trLog;
  TFrameLink link;
  std::unique_ptr<TPliki> pliki;  // made by the thread's start-up, freed at its end
  std::atomic<uint8_t> dayType{1};
  std::atomic<TKBX3000*> vehicleInProgramming{nullptr};
  std::atomic<int> step{0};  // of the running group service, for its exception message
  std::stop_token stop;      // the running thread's, set as its loop begins

  bool Terminated() const { return stop.stop_requested(); }
  // Sleeps unless the thread is told to end first; false when it is.
  bool Sleep(int ms) const;
  void Event(const std::string& text, int kind) const;
  void EventNoPort(const std::string& text, int kind) const;
  // The panel shows it at its next refresh: the thread does not wait for the main thread.
  void Status(const std::string& text) const;
  std::string Text(int n) const;
  std::string Where(const TKBX3000& v) const;  // text 21 + PojNr + " " + address + "/" + group
};

}  // namespace vkt
