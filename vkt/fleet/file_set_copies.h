// The main window's copies of the file sets of port slot 0, from which the register decides
// which files are due for a vehicle: the general and general test sets and, per group position,
// the group and group test sets (index = position - 1).
// Written by the main thread only (work-order determination); read by any thread, as whole
// entries are replaced.
#pragma once

#include <array>
#include <cstdint>

#include "vkt/fleet/records.h"

namespace vkt {

struct FileSetCopies {
  sWszystkiePliki general{};
  sWszystkiePliki generalTest{};
  std::array<sWszystkiePliki, kGroupPositions> group{};
  std::array<sWszystkiePliki, kGroupPositions> groupTest{};

  // The set the low three bits of a type word select for a vehicle of the group at `position`:
  // 1 general test, 2 the vehicle's own set, 4 group, 5 group test, anything else general.
  const sWszystkiePliki& SetFor(const TTypPojazdu& type, int position) const {
    const int index = position >= 1 && position <= kGroupPositions ? position - 1 : 0;
    switch (type.typ & file_set::kSelectorMask) {
      case file_set::kTest: return generalTest;
      case file_set::kOwn: return type.pliki;
      case file_set::kGroup: return group[index];
      case file_set::kGroupTest: return groupTest[index];
      default: return general;
    }
  }
};

}  // namespace vkt
