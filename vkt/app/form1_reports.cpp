// The main window's temporary report folder and report import, reached through the import hooks
// of the supervision.
#include <memory>

#include "vkt/app/form1.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/report/report_import.h"
#include "vkt/report/temp_folder_pass.h"

namespace vkt {

void TForm1::CreateReportImport() {
  tempReports_ = std::make_unique<TempReportFolder>(ctx_->depot);
  // No usable temporary folder: the server closes in order rather than lose reports.
  tempReports_->closeServer = [this] {
    closeConfirmed_.store(true);
    loop_.Post([this] { FormClose(); });
  };
  reportImport_ = std::make_unique<ReportImport>(ctx_->depot, *archive_, *register_);
  reportImport_->writePendingLog = [this] { log_.WritePending(); };
  import_.tempFolderTest = [this] { return tempReports_->TempFolderTest(); };
  import_.tempFolderPass = [this] { tempReports_->TempFolderPass(); };
  import_.importFolder = [this](const std::string& folder) { reportImport_->ImportFolder(folder); };
}

}  // namespace vkt
