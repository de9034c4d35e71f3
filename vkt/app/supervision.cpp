// The main window's timers beside the clock work (the log writer, the port panels' lamps, the
// port reset and service timers) and what the clock work asks of the parts.
#include "vkt/app/form1.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/looknewfile.h"

namespace vkt {

void TForm1::RequestDayTypeEverywhere() { threads_.RequestDayType(SlotsToServe()); }

void TForm1::SetMinuteInterval() { loop_.SetInterval(minutnik_, std::chrono::milliseconds(60000)); }

bool TForm1::TestTempFolder() {
  const bool ok = import_.tempFolderTest ? import_.tempFolderTest() : true;
  if (ctx_) ctx_->tempFolderOk.store(ok);
  return ok;
}

void TForm1::PassTempFolder() {
  if (import_.tempFolderPass) import_.tempFolderPass();
}

void TForm1::ImportFolder(const std::string& folder) {
  if (import_.importFolder) import_.importFolder(folder);
}

void TForm1::SaveConfiguration() {
  config_.Save(false);
  ++configSaves_;
}

void TForm1::SaveChangedVehicles() {
  if (register_) register_->SaveIfChanged();
}

void TForm1::RunReportCommand() {
  if (reportCommand_) reportCommand_();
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
