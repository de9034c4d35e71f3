// The register walk of a file-set refresh: the per-vehicle advertisement rule visits every
// vehicle of every configured group, or in IrDA mode the one in front of the head.
// Built and run on the main thread (where the refresh runs).
#pragma once

#include <functional>

#include "vkt/depot/pliki.h"

namespace vkt {

class TGrupa;

// group(position) gives mGrupy[position] or null; position 0 is the all-groups view.
RefreshHooks RegisterRefreshHooks(std::function<TGrupa*(int position)> group, int groupsCount, bool irda,
                                  std::function<void()> betweenGroups = {});

}  // namespace vkt
