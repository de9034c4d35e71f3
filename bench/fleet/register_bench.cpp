// A full register, 32 groups of 255 vehicles: loading and saving the data files, and a burst of
// presence answers through the answer bookkeeping.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/clock.h"
#include "common/named_mutex.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/fleet/fleet_register.h"

namespace vkt {
namespace {

// 32 groups of 255 vehicles make the 8,160 vehicles that the load benchmark reports in its
// counter.
constexpr int kGroups = 32;
constexpr int kVehicles = 255;

// Members are built in declaration order, so folder exists before config reads its path, and log
// and jezyk exist before ctx takes them; keep folder declared above config.
struct Depot {
  Depot() : folder(MakeFolder()), config(folder / "vkt.ini", "2.0.0.1"), ctx(config, log, jezyk) {
    config.FirstGroup = 1;
    config.GroupsCount = kGroups;
    // Group is indexed from 1 to kGroups, matching FirstGroup = 1; index 0 is left as it was.
    for (int p = 1; p <= kGroups; ++p) config.Group[p] = kVehicles;
    for (int p = 0; p < kPortCount; ++p) {
      config.PortCntAnswerLocalizer[p] = 1;
      config.PortName[p] = "P0" + std::to_string(p + 1);
    }
    config.MaxErrorNumber = 3;
    config.BlockTime = 5;
    // Points the register context at the manual clock, so time in these benchmarks moves only when
    // the code sets it.
    ctx.clock = &clock;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Depot() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  // mkdtemp replaces the trailing XXXXXX in the buffer in place and creates the folder, so each
  // Depot gets a fresh, empty one.
  static std::filesystem::path MakeFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fleet-bench-XXXXXX").string();
    return mkdtemp(tmpl.data());
  }
  // Every vehicle with a number, a file set and some bookkeeping, saved once.
  void Fill(FleetRegister& reg) {
    // Vehicle numbers are p * 1000 + s, so group 3, slot 7 gets 3007 and every number stays unique
    // across the register.
    for (int p = 1; p <= kGroups; ++p) {
      for (int s = 0; s < kVehicles; ++s) {
        // mGrupy is indexed by group number from 1, while Vehicle takes a slot from 0.
        TKBX3000& v = *reg.mGrupy[p]->Vehicle(s);
        v.Param().PojNr = uint16_t(p * 1000 + s);
        v.Param().seen = 1;
        v.Param().type.pliki[0] = {"RJ240501.011", 0x30A1, 1};
        v.Konfig().kind0 = {0x30A1, 1};
        v.Stan().written[0] = {0x30A1, 1234};
      }
    }
  }
  std::filesystem::path folder;
  TEventLog log;
  TJezyk jezyk;
  ManualClock clock;
  TKonfiguracja config;
  RegisterContext ctx;
};

void BM_LoadFullRegister(benchmark::State& state) {
  Depot depot;
  {
    FleetRegister reg(depot.ctx, depot.folder);
    reg.Start();
    depot.Fill(reg);
    reg.ZapiszWszystkie();
  }
  for (auto _ : state) {
    FleetRegister reg(depot.ctx, depot.folder);
    reg.Start();
    // Touching the last vehicle of the last group keeps the load from being optimised away and
    // shows the whole register was built.
    benchmark::DoNotOptimize(reg.mGrupy[kGroups]->Vehicle(kVehicles - 1));
  }
  state.counters["vehicles"] = kGroups * kVehicles;
}
BENCHMARK(BM_LoadFullRegister)->Unit(benchmark::kMillisecond);

void BM_SaveFullRegister(benchmark::State& state) {
  Depot depot;
  FleetRegister reg(depot.ctx, depot.folder);
  reg.Start();
  depot.Fill(reg);
  for (auto _ : state) {
    // A nonzero return from ZapiszWszystkie counts as a failed save and marks the run as an error.
    if (reg.ZapiszWszystkie() != 0) state.SkipWithError("save failed");
  }
  uintmax_t bytes = 0;
  // The file sizes are read after the timed loop, so they show what the last save left in the Data
  // folder.
  for (const auto& entry : std::filesystem::directory_iterator(depot.folder / "Data")) bytes += entry.file_size();
  state.counters["bytes_per_group"] = double(bytes) / kGroups;
  state.counters["bytes_total"] = double(bytes);
}
BENCHMARK(BM_SaveFullRegister)->Unit(benchmark::kMillisecond);

// One presence round of a full group in range: every vehicle answers once on its port.
void BM_PresenceAnswers(benchmark::State& state) {
  Depot depot;
  FleetRegister reg(depot.ctx, depot.folder);
  reg.Start();
  TGrupa& group = *reg.mGrupy[1];
  std::vector<sParamPojazdu> answers(kVehicles);
  for (int s = 0; s < kVehicles; ++s) {
    sParamPojazdu& r = answers[s];
    r.group = 1;
    r.address = uint8_t(s + 1);
    r.PojNr = uint16_t(100 + s);
    r.status = 0x0010;
    r.answered = 1;
    r.seen = 1;
    r.line = 0xFFFF;
    // This first answer brings each vehicle into range, so the timed rounds measure repeat answers
    // from vehicles already present.
    group.Vehicle(s)->Odpowiedzial(1, r);  // in range before the measured rounds
  }
  for (auto _ : state) {
    // The named lock is taken once for a whole round of 255 answers, so its cost is spread over
    // all of them.
    NamedLock lock(kMutexRegisterUpdate);
    for (int s = 0; s < kVehicles; ++s) group.Vehicle(s)->Odpowiedzial(1, answers[s]);
  }
  state.SetItemsProcessed(state.iterations() * kVehicles);
}
BENCHMARK(BM_PresenceAnswers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vkt

BENCHMARK_MAIN();
