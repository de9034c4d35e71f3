// The register as the main window holds it: one group per position (mGrupy[0] the all-groups
// view), created at start-up, saved periodically and at shutdown.
// Main thread only (the groups themselves are reached by other threads through their slots).
#pragma once

#include <array>
#include <filesystem>
#include <memory>

#include "vkt/fleet/grupa.h"
#include "vkt/fleet/register_context.h"

namespace vkt {

class FleetRegister {
 public:
  // depot: the folder holding "Data".
  FleetRegister(RegisterContext& ctx, std::filesystem::path depot);
  ~FleetRegister();

  // Position 0 without vehicles (the infra-red vehicle in IrDA mode), then each configured group
  // with its vehicles loaded from its data file.
  void Start();
  // Positions 1 … GroupsCount in order; the first nonzero result of ZapiszPojazdy, else 0.
  int ZapiszWszystkie();
  // The periodic save: only when a group changed; the flags are cleared before saving.
  int SaveIfChanged();

  TGrupa* Group(int position) const {
    return position >= 0 && position < kGroupPositions ? mGrupy[position].get() : nullptr;
  }

  std::array<std::unique_ptr<TGrupa>, kGroupPositions> mGrupy;

 private:
  RegisterContext& ctx_;
  std::filesystem::path depot_;
};

}  // namespace vkt
