/*
 * Creates the groups at start-up, saves them one by one, and tears them down at shutdown. Position
 * 0 is created without vehicles; each other position gets the vehicles loaded from its group's
 * data file.
 */
#include "vkt/fleet/fleet_register.h"

#include "vkt/core/konfiguracja.h"

namespace vkt {

FleetRegister::FleetRegister(RegisterContext& ctx, std::filesystem::path depot)
    : ctx_(ctx), depot_(std::move(depot)) {}

FleetRegister::~FleetRegister() {
  // The context's all-groups pointer is dropped before the group it points to is destroyed.
  ctx_.allGroups = nullptr;
  // Groups first, the all-groups view (which only refers to their vehicles) last.
  for (int p = kGroupPositions - 1; p >= 0; --p) mGrupy[p].reset();
}

void FleetRegister::Start() {
  const auto& cfg = ctx_.config;
  // The count is capped so positions 1 … count fit in mGrupy. Position p holds group FirstGroup +
  // p - 1; for example, FirstGroup 10 and p 3 give group 12.
  const int count = std::min<int>(cfg.GroupsCount, kGroupPositions - 1);
  for (int p = 0; p <= count; ++p) {
    const int number = p == 0 ? 0 : cfg.FirstGroup + p - 1;
    mGrupy[p] = std::make_unique<TGrupa>(number, ctx_, depot_);
    if (p == 0) ctx_.allGroups = mGrupy[0].get();
    else mGrupy[p]->GenerujPojazdy(number, cfg.Group[p]);
  }
  // In IrDA mode the one infra-red vehicle (group 1, address 1, number 9999) is added to position
  // 0.
  if (ctx_.Irda()) {
    sParamPojazdu single;
    single.group = 1;
    single.address = 1;
    single.PojNr = 9999;
    mGrupy[0]->DodajPojazd(single);
  }
}

int FleetRegister::ZapiszWszystkie() {
  // Positions without a group are skipped. Any exception from ZapiszPojazdy (an uncreatable
  // "Data") passes to the caller.
  for (int p = 1; p <= ctx_.config.GroupsCount && p < kGroupPositions; ++p) {
    if (!mGrupy[p]) continue;
    if (const int result = mGrupy[p]->ZapiszPojazdy(p); result != 0) return result;
  }
  return 0;
}

int FleetRegister::SaveIfChanged() {
  bool any = false;
  // The loop does not stop at the first changed group, so every group's flag is exchanged to 0.
  for (auto& g : mGrupy)
    if (g && g->changed.exchange(0)) any = true;
  return any ? ZapiszWszystkie() : 0;
}

}  // namespace vkt
