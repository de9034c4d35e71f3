// The work-order determination: for every vehicle seen in range, compares each file kind it
// holds with the file due for it and sets or clears its write orders and differs marks.
// Main thread only.
#pragma once

#include <array>
#include <memory>

#include "vkt/fleet/file_set_copies.h"
#include "vkt/fleet/records.h"

namespace vkt {

struct RegisterContext;
class TGrupa;

// slot0: the file sets of port slot 0's file-set manager, or nullptr when that slot has no
// thread. Returns true when the register locks were busy (the caller may try again), false when
// it ran or ended on a failure.
bool UstalToDo(RegisterContext& ctx, const std::array<std::unique_ptr<TGrupa>, kGroupPositions>& mGrupy,
               const FileSetCopies* slot0);

}  // namespace vkt
