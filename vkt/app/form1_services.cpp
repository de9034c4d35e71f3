// The main window's network services and line display link: created, started and stopped here,
// and their indicator flags read by the tick.
#include <memory>

#include "common/ini.h"
#include "common/system_info.h"
#include "vkt/app/form1.h"
#include "vkt/app/register_line_display.h"
#include "vkt/fleet/antenna_events.h"
#include "vkt/net/ledmatrix.h"
#include "vkt/net/location_service.h"
#include "vkt/net/terminal_service.h"

namespace vkt {

// Does nothing unless startServices is set. Both services take their settings from the same ini
// file. A failed Start is only queued to the log with its reason, and the service pointer stays
// set, so the flag readers below still see that service.
void TForm1::StartLocationServers() {
  if (!options_.startServices) return;
  TIniFile ini(config_.IniPath());
  location_ = std::make_unique<LocationService>(*antenna_, LocationServiceSettings::FromIni(ini), ComputerName(), *clock_);
  std::string why;
  if (!location_->Start(&why)) log_.QueueNoPort("Lokalizacja: " + why, log_kind::kErrorEvent, true);
  // The terminal service gets a callback instead of a vehicle: each call loads whatever selected_
  // holds at that moment.
  terminal_ = std::make_unique<TerminalService>(TerminalServiceSettings::FromIni(ini),
                                                [this]() -> const TKBX3000* { return selected_.load(); });
  if (!terminal_->Start(&why)) log_.QueueNoPort("Terminal: " + why, log_kind::kErrorEvent, true);
}

// Each service is stopped and joined before the next one, so the terminal service is asked to stop
// only after the location thread has ended. Services that were never created are skipped.
void TForm1::StopServices() {
  if (location_) {
    location_->Stop();
    location_->Join();
  }
  if (terminal_) {
    terminal_->Stop();
    terminal_->Join();
  }
}

void TForm1::CreateLineDisplayFleet() {
  ledFleet_ = std::make_unique<RegisterLineDisplay>(config_, *register_,
                                                    LoadFileKindNames([this](int n) { return jezyk_.Text(n); }));
}

void TForm1::CreateLineDisplayThread() {
  TIniFile ini(config_.IniPath());
  ledMatrix_ = std::make_unique<LED_Matrix>(LedMatrixSettings::FromIni(ini), *ledFleet_, jezyk_, *clock_);
  ctx_->display = ledMatrix_.get();
  ledMatrix_->Start();  // runs only when [EXTERN_TABLE] Enable is set
}

bool TForm1::LocationUsed() const { return location_ && location_->locationUsed.load(); }
// The exchange reads and clears the flag in one step, so a packet is reported to one tick only; a
// missing service reads as false.
bool TForm1::TakeTerminalPacket() { return terminal_ && terminal_->terminalPacket.exchange(0); }
bool TForm1::TakeLocationPacket() { return location_ && location_->locationPacket.exchange(0); }
bool TForm1::LineDisplayConnected() const { return ledMatrix_ && ledMatrix_->connected.load(); }
bool TForm1::TakeLineDisplayPacket() { return ledMatrix_ && ledMatrix_->packetSent.exchange(0); }

}  // namespace vkt
