// The minute's folder import of many report files, and the report summary of a full register
// (32 groups of 255 buses). Prints the figures; run it by hand (`report_bench [reports]`).
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/clock.h"
#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/depot/report_archive.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/register_context.h"
#include "vkt/report/report_import.h"
#include "vkt/report/report_summary.h"
#include "tests/depot/depot_samples.h"
#include "bench/drained_log.h"

namespace fs = std::filesystem;
using namespace vkt;

namespace {

constexpr int kGroups = 32;
constexpr int kBuses = 255;

using bench::DrainedLog;

// Seconds elapsed since the given steady-clock moment, as a double.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// On Linux ru_maxrss is in kilobytes, which main divides by 1024 to print megabytes.
long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A 2,048-byte report filled with 'r', with two leading bytes, the vehicle number big-endian at 17
// and 18, the address at 50 and the group at 60; number 1234 (0x04D2) puts 0x04 at 17 and 0xD2 at
// 18.
std::string Report(uint16_t pojNr, uint8_t address, uint8_t group) {
  std::string b(2048, 'r');
  b[0] = 0;
  b[1] = 1;
  b[17] = static_cast<char>(pojNr >> 8);
  b[18] = static_cast<char>(pojNr & 0xFF);
  b[50] = static_cast<char>(address);
  b[60] = static_cast<char>(group);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  // The report count comes from the first argument through atoi, with 5,000 as the default.
  const int reports = argc > 1 ? std::atoi(argv[1]) : 5000;
  const fs::path root = fs::temp_directory_path() / fmt::format("vkt-report-bench-{}", ::getpid());
  fs::create_directories(root);

  TKonfiguracja config(root / "vkt.ini", "2.0.0.1");
  test::SampleDepotSettings(config, kGroups);
  for (int p = 1; p <= kGroups; ++p) config.Group[p] = kBuses;
  config.PathFolderImportRpr = "ImportRpt";
  config.MinHourGetRaport = 26;
  config.NameFileRaportVKT = "BENCH";
  config.Namevkt[0] = "Zajezdnia";
  DrainedLog log;
  TJezyk jezyk;
  // The clock is fixed at one local moment, so every stored and imported report falls on the same
  // day.
  ManualClock clock(ManualClock::LocalMoment(2024, 5, 15, 10, 0, 0));
  RegisterContext reg(config, log, jezyk);
  reg.clock = &clock;
  FleetRegister fleet(reg, root);
  fleet.Start();
  const DepotContext context{root, &config, &log, &jezyk, &clock};
  ReportArchive archive(context);

  // Reports of 500 vehicles, ten each on one day: every store also numbers against the day's
  // earlier ones in the backup and temporary folders.
  fs::create_directories(root / "ImportRpt");
  // Vehicle v gets group 1 + v % 32, address 1 + v / 32 and number 1000 + v. For i = 1100 that is
  // vehicle 100, group 5, address 4, and the file E1501100.R02, where the suffix is i / 500.
  for (int i = 0; i < reports; ++i) {
    const int vehicle = i % 500;
    const auto group = static_cast<uint8_t>(1 + vehicle % kGroups);
    const auto address = static_cast<uint8_t>(1 + vehicle / kGroups);
    const auto pojNr = static_cast<uint16_t>(1000 + vehicle);
    const std::string name = fmt::format("E15{:05d}.R{:02d}", pojNr, i / 500);
    std::ofstream(root / "ImportRpt" / name, std::ios::binary) << Report(pojNr, address, group);
  }
  // The store alone, 10 reports a vehicle on one day: the time of a store must not grow with the
  // reports the day already holds.
  {
    // The store test uses its own root, so its files stay apart from the archive the folder import
    // writes to.
    const DepotContext storeContext{root / "store", &config, &log, &jezyk, &clock};
    fs::create_directories(storeContext.root);
    ReportArchive store(storeContext);
    // The first and the last tenth of the reports are timed, with tenth at least 1 so small counts
    // still divide.
    const int tenth = std::max(1, reports / 10);
    double firstMs = 0, lastMs = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reports; ++i) {
      const int vehicle = i % 500;
      sParamPojazdu p;
      p.group = static_cast<uint8_t>(1 + vehicle % kGroups);
      p.address = static_cast<uint8_t>(1 + vehicle / kGroups);
      p.PojNr = static_cast<uint16_t>(1000 + vehicle);
      const std::string bytes = Report(p.PojNr, p.address, p.group);
      std::string stored;
      store.ZapiszRaport(0, 0, 0, clock.Now(), stored, "", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                         p);
      // With 5,000 reports, tenth is 500; the first window covers reports 0 to 499, and start is
      // reset after report 4,499, so the last window covers 4,500 to 4,999.
      if (i + 1 == tenth) firstMs = Seconds(start) * 1000 / tenth;
      if (i + 1 == reports - tenth) start = std::chrono::steady_clock::now();
      // The log is drained every 64 stores so its slots never fill during the run.
      if ((i & 63) == 0) log.Drain();
    }
    lastMs = Seconds(start) * 1000 / tenth;
    fmt::print("report store, {} reports of one day: first {} {:.2f} ms a report, last {} {:.2f} ms a report "
               "(before: 14-20 ms, growing with the day; target <= 5 ms, flat)\n",
               reports, tenth, firstMs, tenth, lastMs);
  }

  ReportImport import(context, archive, fleet);
  import.processMessages = [&] { log.Drain(); };
  auto start = std::chrono::steady_clock::now();
  import.ImportFolder();
  const double importSeconds = Seconds(start);
  size_t left = 0;
  // Counts the files still in the import folder after the import has run.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / "ImportRpt")) ++left;
  fmt::print("folder import of {} reports: {:.2f} s ({:.2f} ms a report; before: 24.6 ms for 500), {} left in the folder\n", reports,
             importSeconds, importSeconds * 1000 / reports, left);

  // Every vehicle of the full register is marked seen and given a number, a check date, a kind0
  // entry and one set order, so the summary has data for each one.
  for (int p = 1; p <= kGroups; ++p) {
    for (int slot = 0; slot < kBuses; ++slot) {
      TKBX3000* v = fleet.Group(p)->Vehicle(slot);
      v->Param().seen = 1;
      v->Param().PojNr = static_cast<uint16_t>(p * 1000 + slot);
      // stamp is set back by 0, 1 or 2 from the current time, depending on the slot.
      v->Stan().stamp = ToDateTime(clock.Now()) - (slot % 3);
      v->Stan().checkDate = DateWord(2024, 5, 15);
      v->Konfig().kind0 = {DateWord(2024, 5, 1), 1};
      // Each vehicle sets one of twelve order entries, chosen by slot % 12.
      v->Zlecenia()[slot % 12] = 1;
    }
  }
  log.Drain();
  ReportSummary summary(context, fleet, reg.fileSets);
  start = std::chrono::steady_clock::now();
  const auto files = summary.WriteReportSummary();
  const double summarySeconds = Seconds(start);
  uintmax_t bytes = 0;
  // The summary returns the paths it wrote, and their sizes are added up for the printed total.
  for (const auto& f : files) bytes += fs::file_size(f);
  fmt::print("summary of {} groups of {} buses: {:.3f} s, {} files, {} bytes\n", kGroups, kBuses, summarySeconds,
             files.size(), bytes);
  fmt::print("peak memory: {} MB\n", PeakKilobytes() / 1024);

  std::error_code ec;
  // The error_code overload lets cleanup fail without throwing at the end of main.
  fs::remove_all(root, ec);
  return 0;
}
