// One turn of a transmission thread: presence rounds over a group with the hand-over of the
// answers to the register (presence_rounds.cpp), then the work on every vehicle of the group that
// this port serves (vehicle_tasks.cpp).
#include <algorithm>
#include <exception>

#include "vkt/core/event_log.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/depot/file_kinds.h"
#include "vkt/depot/pliki.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/link/tran.h"

namespace vkt {

void transm::ObsluzGrupe(int group, int rounds) {
  step_.store(1);
  rounds = std::max(rounds, 1);
  const bool onRequest = OnRequest();
  const uint8_t type = onRequest ? frame::kQueryOnRequest : frame::kQuery;
  const bool irda = cfg_.IrdaMode();
  if (onRequest && !irda) {
    group = NextConfiguredGroup(mastersGroup_.load());
    mastersGroup_.store(static_cast<uint8_t>(group));
  }
  servedGroup_ = group;
  PresenceQuery q;
  q.type = type;
  q.group = static_cast<uint8_t>(group);
  q.address = 0;
  q.dayType = dayType_.load();
  step_.store(111);
  if (irda) {
    TGrupa* view = ctx_.Group(0);
    TKBX3000* v = view ? view->Vehicle(0) : nullptr;
    if (v && v->ParamCopy().inRange) {
      q.group = v->ParamCopy().group;
      q.address = v->ParamCopy().address;
    }
  }
  step_.store(112);
  const int position = std::clamp(group - firstGroupLess1_, 0, kGroupPositions - 1);
  const sWszystkiePliki& set =
      cfg_.FileGroup[position] ? pliki_->Group(std::max(0, group - cfg_.FirstGroup)) : pliki_->General();
  bool testSet = false;
  if (TGrupa* g = ctx_.Group(irda ? 0 : position)) {
    for (int c = 0; c < kVehicleSlots && !testSet; ++c)
      if (TKBX3000* v = g->Vehicle(c)) testSet = (v->ParamCopy().type.typ & file_set::kSelectorMask) == file_set::kTest;
  }
  if (!testSet) FillFileSetFields(q, set);
  const int vehicles = q.address != 0 ? 1 : (irda ? kVehicleSlots : cfg_.Group[position]);

  for (int r = 0; r < rounds && !Terminated(); ++r) {
    PresenceRound(group, position, q, vehicles);
    step_.store(2);
    Status("");
    step_.store(3);
    if (!Terminated()) {
      TakeRegisterLock("ObsluzGrupe", [this] {
        try {
          AktualizacjaBazy();
        } catch (const std::exception& e) {
          Event(std::string("AktualizacjaBazy() - Wyjatek!!!- Message=") + e.what(), log_kind::kDayFile);
        }
      }, true);
    }
  }
  step_.store(4);
  if (onRequest) return;
  step_.store(5);
  TGrupa* grupa = ctx_.Group(irda ? 0 : position);
  if (!grupa) return;
  const int slots = irda ? 1 : cfg_.Group[position];
  for (int c = 0; c < slots && !Terminated(); ++c) {
    if (!ServeVehicle(*grupa, group, c)) break;
  }
}

}  // namespace vkt
