// The main window's timers beside the clock work (the log writer, the port panels' lamps, the
// port reset and service timers) and the hooks through which the clock work reaches the parts.
#include "vkt/app/form1.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/looknewfile.h"

namespace vkt {

ClockWork::Hooks TForm1::ClockHooks() {
  ClockWork::Hooks h;
  h.group = [this](int position) { return Grupa(position); };
  h.serviceMode = [this] { return ServiceMode(); };
  h.takeTerminalPacket = [this] { return TakeTerminalPacket(); };
  h.takeLocationPacket = [this] { return TakeLocationPacket(); };
  h.takeLineDisplayPacket = [this] { return TakeLineDisplayPacket(); };
  h.lineDisplayConnected = [this] { return LineDisplayConnected(); };
  h.checkThreads = [this] { CheckThreads(); };
  h.portReset = [this] { PortResetTimerTimer(); };
  h.dayTypeRequest = [this] { threads_.RequestDayType(SlotsToServe()); };
  h.setMinuteInterval = [this] { loop_.SetInterval(minutnik_, std::chrono::milliseconds(60000)); };
  h.tempFolderTest = [this] {
    const bool ok = import_.tempFolderTest ? import_.tempFolderTest() : true;
    if (ctx_) ctx_->tempFolderOk.store(ok);
    return ok;
  };
  h.tempFolderPass = [this] {
    if (import_.tempFolderPass) import_.tempFolderPass();
  };
  h.importFolder = [this](const std::string& folder) {
    if (import_.importFolder) import_.importFolder(folder);
  };
  h.saveConfiguration = [this] {
    config_.Save(false);
    ++configSaves_;
  };
  h.saveChangedVehicles = [this] {
    if (register_) register_->SaveIfChanged();
  };
  h.reportCommand = [this] {
    if (reportCommand_) reportCommand_();
  };
  h.dailyReset = [this] { DailyReset(); };
  return h;
}

void TForm1::ZapisLoguTimer() { log_.WritePending(); }

void TForm1::InfoPortClockTimer() {
  for (auto& panel : panels_) panel.Refresh();
}

void TForm1::CheckThreads() { threads_.CheckThreads(clockWork_.Now().moment, SlotsToServe()); }

void TForm1::PortResetTimerTimer() {
  ++portResetRequests_;
  threads_.RequestReset(SlotsToServe());
}

void TForm1::SerwisTimerTimer() {
  if (!ServiceMode()) return;
  if (serviceCommand_) serviceCommand_();
  SetServiceMode(false);
}

void TForm1::StartServiceTimer() {
  loop_.SetInterval(serwisTimer_, std::chrono::milliseconds(600000));
  loop_.Enable(serwisTimer_);
}

void TForm1::FindNewFileButtonClick() {
  if (lookNewFile_) lookNewFile_->RequestScan();
}

}  // namespace vkt
