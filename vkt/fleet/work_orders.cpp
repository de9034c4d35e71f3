/*
 * Refreshes the register's file-set copies from port slot 0 and recomputes every vehicle's write
 * orders and differs marks. UstalToDo holds the register-update and in-range-list named locks for
 * the whole pass. It copies the general sets and, for each group position that uses group files,
 * that position's sets. Then, for each vehicle, it runs DecideVehicle with the set chosen by the
 * vehicle's type word and updates the vehicle's MP3 and mote list words.
 */
#include "vkt/fleet/work_orders.h"

#include <chrono>
#include <exception>

#include "common/named_mutex.h"
#include "vkt/core/event_log.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/fleet/due_rules.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt {
namespace {

// A short wait, so that a busy lock makes the pass give up for a later try instead of stalling the
// main thread.
constexpr std::chrono::milliseconds kLockLimit{50};

void DecideVehicle(RegisterContext& ctx, TKBX3000& v, const sWszystkiePliki& set) {
  const bool service = ctx.serviceMode.load();
  for (int k = 0; k < kFileKinds; ++k) {
    // Kinds for which TypSterownika is false get no decision at all.
    if (!v.TypSterownika(k)) continue;
    ApplyKindDue(v.Zlecenia(), k, DecideKind(v, k, set, service, ctx.kinds[k].writeAutomatically));
  }
}

// Acts only when bit 15 of the list word is set. Bit 0 then shows whether a write order or a
// differs mark is pending for the kind; for example, kind 8 checks flags 8 and 25.
void MarkListState(uint16_t& word, const sZlecenia& z, int kind) {
  if (!(word & 0x8000)) return;
  if (z[zlecenie::kWrite + kind] || z[zlecenie::kDiffers + kind])
    word |= 0x0001;
  else
    word &= ~0x0001;
}

}  // namespace

bool UstalToDo(RegisterContext& ctx, const std::array<std::unique_ptr<TGrupa>, kGroupPositions>& mGrupy,
               const FileSetCopies* slot0) {
  const auto& cfg = ctx.config;
  FileSetCopies& copies = ctx.fileSets;
  // The copies are read by the transmission threads' answer bookkeeping under the register lock.
  NamedLock update(kMutexRegisterUpdate, kLockLimit);
  if (!update) return true;
  NamedLock inRange(kMutexInRangeList, kLockLimit);
  if (!inRange) return true;
  if (slot0) {
    try {
      copies.general = slot0->general;
      copies.generalTest = slot0->generalTest;
    } catch (const std::exception& e) {
      ctx.log.QueueNoPort(std::string("Brak dostepu do transmisja[0] w 'UstalToDo' - Message=") + e.what(),
                          log_kind::kEvent, true);
      // A failed copy is logged and ends the pass with false, so the caller does not try again.
      return false;
    }
  }

  // Positions stop at GroupsCount and at 32, the last index of the group array.
  for (int p = 1; p <= cfg.GroupsCount && p < kGroupPositions; ++p) {
    if (cfg.FileGroup[p] && slot0) {
      try {
        copies.group[p - 1] = slot0->group[p - 1];
        copies.groupTest[p - 1] = slot0->groupTest[p - 1];
      } catch (const std::exception& e) {
        ctx.log.QueueNoPort(
            std::string("Brak dostepu do transmisja[0] w 'UstalToDo' UzywajKatalogiGrupowe - Message=") + e.what(),
            log_kind::kEvent, true);
        return false;
      }
    }
    const TGrupa* group = mGrupy[p].get();
    if (!group) continue;
    for (int j = 0; j < cfg.Group[p]; ++j) {
      TKBX3000* v = group->Vehicle(j);
      if (!v) continue;
      // Only vehicles seen in range get decisions, but every listed vehicle still has its list
      // words updated and is repainted.
      if (v->Param().seen) DecideVehicle(ctx, *v, copies.SetFor(v->Param().type, p));
      MarkListState(v->mp3Word, v->Zlecenia(), 8);
      MarkListState(v->moteWord, v->Zlecenia(), 9);
      v->Repaint();
    }
  }
  return false;
}

}  // namespace vkt
