// What the transmission threads of a test need around them: a temporary depot folder, its data
// folders, the register with the file kinds' names, the main window's file sets, the report
// archive and the transmission context with every group.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/clock.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/depot/file_kinds.h"
#include "vkt/depot/pliki.h"
#include "vkt/depot/report_archive.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/register_context.h"
#include "vkt/link/tran.h"

namespace vkt::test {

// A new folder under the temp folder, named prefix-XXXXXX.
inline std::filesystem::path MakeTempDepot(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  return ::mkdtemp(pattern.data());
}

// The data folders of every file kind, relative to the depot.
inline void SetSourceFolders(TKonfiguracja& config) {
  const char* sources[kFileKindCount] = {"RJ", "RJ", "Taryfy", "Taryfy", "Cl", "Rk", "Ld", "Bmp", "MP3", "MOTE", "Res", "Firm"};
  for (int k = 0; k < kFileKindCount; ++k) config.SourcePath[k] = sources[k];
}

class TransmissionDepot {
 public:
  // Builds everything over the loaded config; the register runs from here on.
  TransmissionDepot(const std::filesystem::path& root, TKonfiguracja& config, TEventLog& log, TJezyk& jezyk,
                    const Clock& clock) {
    reg_ = std::make_unique<RegisterContext>(config, log, jezyk);
    reg_->clock = &clock;
    const FileKindNames names = LoadFileKindNames([&jezyk](int n) { return jezyk.Text(n); });
    for (int k = 0; k < kFileKindCount; ++k) {
      reg_->kinds[k].shortName = names.shortName[k];
      reg_->kinds[k].writeAutomatically = FileKinds()[k].writeAutomatically;
      reg_->kinds[k].eraseOnNewVehicle = FileKinds()[k].eraseOnNewVehicle;
    }
    DepotContext depot{root, &config, &log, &jezyk, &clock};
    // The main window's copies of the sets, from its own scan.
    TPliki main(0, false, depot);
    main.RefreshAll(false, false);
    reg_->fileSets.general = main.General();
    register_ = std::make_unique<FleetRegister>(*reg_, root);
    register_->Start();
    archive_ = std::make_unique<ReportArchive>(depot);
    ctx_ = std::make_unique<TransmissionContext>(config, log, jezyk, *reg_, *archive_, depot);
    for (int p = 0; p < kGroupPositions; ++p) ctx_->groups[p] = register_->Group(p);
  }

  TransmissionContext& Context() { return *ctx_; }
  FleetRegister& Register() { return *register_; }

 private:
  std::unique_ptr<RegisterContext> reg_;
  std::unique_ptr<FleetRegister> register_;
  std::unique_ptr<ReportArchive> archive_;
  std::unique_ptr<TransmissionContext> ctx_;
};

}  // namespace vkt::test
