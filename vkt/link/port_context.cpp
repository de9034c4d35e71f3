/*
 * Builds one port's shared thread state and the small helpers its group service calls. The
 * constructor copies configuration and language texts into the frame link's settings and routes
 * the link's event, termination and answer hooks back through this context. The other methods send
 * log entries, panel status and vehicle captions through the shared context.
 */
#include "vkt/link/port_context.h"

#include <chrono>

#include "common/stoppable_condition.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/depot/pliki.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/link/info.h"

namespace vkt {
namespace {

// Integer switches become booleans by comparing with zero. The three texts are looked up once,
// here, in the current language.
TLinkSettings LinkSettings(const TKonfiguracja& cfg, const TJezyk& jezyk, int port) {
  TLinkSettings s;
  s.port = port;
  s.NrVKT = cfg.NrVKT;
  s.FirstGroup = cfg.FirstGroup;
  s.FFCount = cfg.FFCount;
  s.CRCMode = cfg.CRCMode;
  s.Irda = cfg.IrdaMode();
  s.DriveUSB = cfg.DriveUSB;
  s.RxBuforTimeout = cfg.RxBuforTimeout;
  s.SynchronizeKBXTime = cfg.SynchronizeKBXTime != 0;
  s.TrLog = cfg.TrLog != 0;
  s.ScanLog = cfg.ScanLog != 0;
  s.text81 = jezyk.Text(text::kPollingGroup);
  s.text116 = jezyk.Text(text::kStatusFrame);
  s.text117 = jezyk.Text(text::kAnswerFromAnotherGroup);
  return s;
}

}  // namespace

// port must be 1 … 8, because counters indexes shared.counters[port - 1]. The initialisers rely on
// the struct's declaration order: line and trLog are built before link, which is handed both. The
// hooks capture this, so they must not outlive the context.
PortContext::PortContext(TransmissionContext& shared, TPortInfo* panel, int port, TurnState& turn,
                         std::function<void()> answered)
    : shared(shared),
      cfg(shared.config),
      number(port),
      panel(panel),
      turn(turn),
      counters(shared.counters[port - 1]),
      groups(shared.config, port),
      trLog(shared.clock()),
      link(line, LinkSettings(shared.config, shared.jezyk, port),
           TLinkHooks{.event = [this](const std::string& text, int kind) { Event(text, kind); },
                      .terminated = [this] { return Terminated(); },
                      .nowMs = {},
                      .counters = &counters,
                      .answered = std::move(answered)},
           panel, &trLog, shared.clock()) {}

PortContext::~PortContext() = default;

// Terminated is checked after the wait, so a stop requested during it makes the result false.
bool PortContext::Sleep(int ms) const {
  SleepUnlessStopped(stop, std::chrono::milliseconds(ms));
  return !Terminated();
}

// Event tags the entry with this port's number; EventNoPort queues it without one.
void PortContext::Event(const std::string& text, int kind) const { shared.log.Queue(text, kind, number, true); }
void PortContext::EventNoPort(const std::string& text, int kind) const { shared.log.QueueNoPort(text, kind, true); }

void PortContext::Status(const std::string& text) const {
  if (panel) panel->SetStatus(text);
}

std::string PortContext::Text(int n) const { return shared.jezyk.Text(n); }

// ParamCopy is taken once, so all three figures come from one snapshot. For example, PojNr 12,
// address 3 and group 5 give the vehicle text followed by "12 3/5".
std::string PortContext::Where(const TKBX3000& v) const {
  const sParamPojazdu p = v.ParamCopy();
  return Text(text::kVehicle) + std::to_string(p.PojNr) + " " + std::to_string(p.address) + "/" +
         std::to_string(p.group);
}

}  // namespace vkt
