/*
 * Decides, one file kind at a time, how a vehicle's held file compares with its due one, then
 * writes that decision into the work orders. DecideKind tries its cases in a fixed order:
 * unsupported, an assigned advertisement, device lists, then the file set. ApplyKindDue turns the
 * result into order marks.
 */
#include "vkt/fleet/due_rules.h"

#include "vkt/fleet/kbx3000.h"

namespace vkt {

KindDue DecideKind(const TKBX3000& v, int k, const sWszystkiePliki& set, bool serviceMode, bool writeAutomatically) {
  KindDue d;
  d.held = v.Held(k).Version();
  if (!v.TypSterownika(k)) {
    d.rule = DueRule::kUnsupported;
    return d;
  }
  const sWersja& assigned = v.Stan().assignedKind5;
  // An assigned kind-5 advertisement (nonzero date) overrides the file set. Its write order
  // follows service mode only, not the kind's automatic-write switch.
  if (k == 5 && assigned.date != 0) {
    d.rule = DueRule::kAdvertAssigned;
    d.target = assigned.Version();
    d.due = d.held < d.target;
    d.writeOrder = d.due && !serviceMode;
    return d;
  }
  if (k == 8 || k == 9) {
    d.rule = DueRule::kDeviceList;
    return d;
  }
  d.target = set[k].Version();
  if (d.held < d.target) {
    d.rule = DueRule::kHeldOlder;
    d.due = true;
    d.writeOrder = !serviceMode && writeAutomatically;
    return d;
  }
  // Reached when held ≥ target. A set entry with no name and date 0 is reported separately, but
  // both cases clear the orders.
  d.rule = set[k].name.empty() && set[k].date == 0 ? DueRule::kNoFileInSet : DueRule::kHeldCurrent;
  d.clear = true;
  d.erase = k == 5 && v.Stan().kind5ErasePending;
  return d;
}

void ApplyKindDue(sZlecenia& z, int k, const KindDue& d) {
  if (d.due) {
    z[zlecenie::kDiffers + k] = 1;
    if (d.writeOrder) z[zlecenie::kWrite + k] = 1;
  } else if (d.clear) {
    // A pending erase sets delete-all but leaves the write order as it is. The differs mark is
    // cleared either way.
    if (d.erase)
      z[zlecenie::kDeleteAll + k] = 1;
    else
      z[zlecenie::kWrite + k] = 0;
    z[zlecenie::kDiffers + k] = 0;
  }
}

}  // namespace vkt
