/*
 * Serves the vehicles of one group position on a port. Each vehicle first passes the block, bar
 * and service-mode checks. Then it walks the file kinds, picking per kind a forced download and a
 * delete or write task from the vehicle's orders, and runs them through the download and
 * programming helpers. The results are booked back into the orders and the per-vehicle service
 * state. port_.step records how far service got, and a failure holds the vehicle back for the rest
 * of the pass.
 */
#include "vkt/link/vehicle_tasks.h"

#include <exception>
#include <string>
#include <vector>

#include "vkt/core/event_log.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/depot/depot_tree.h"
#include "vkt/depot/device_lists.h"
#include "vkt/depot/file_kinds.h"
#include "vkt/depot/pliki.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/register_context.h"
#include "vkt/link/port_context.h"
#include "vkt/link/presence_rounds.h"
#include "vkt/link/turn_state.h"
#include "vkt/link/write_gates.h"

namespace vkt {
namespace {

// Device flags of the controller (bits 0-1 of configuration byte 53).
uint8_t DeviceFlags(const TKBX3000& v) { return v.KonfigCopy().family53; }

// A nonzero date on the assigned kind-5 version marks a bus with its own advertisement.
bool SecondAdvert(const TKBX3000& v) { return v.StanCopy().assignedKind5.date != 0; }

}  // namespace

VehicleTasks::VehicleTasks(PortContext& port, PresenceRounds& presence)
    : port_(port),
      ctx_(port.shared),
      cfg_(port.cfg),
      presence_(presence),
      programming_(port, presence),
      downloads_(port, presence) {}

void VehicleTasks::ServeGroup(int group, int position) {
  // In IrDA mode only the all-groups view at position 0 is served, and with a single slot.
  const bool irda = cfg_.IrdaMode();
  TGrupa* grupa = ctx_.Group(irda ? 0 : position);
  // Group gives null for a position outside the table or for an unset entry; then nothing is
  // served.
  if (!grupa) return;
  const int slots = irda ? 1 : cfg_.Group[position];
  for (int c = 0; c < slots && !port_.Terminated(); ++c) {
    if (!ServeVehicle(*grupa, group, c)) break;
  }
}

bool VehicleTasks::ServeVehicle(TGrupa& grupa, int group, int c) {
  // Step numbers encode group, slot and stage: group 2 and slot 3 give base 2300, so stage 6 is
  // 2306.
  const int base = group * 1000 + c * 100;
  port_.step.store(base + 6);
  TKBX3000* v = grupa.Vehicle(c);
  if (!v) return true;
  const int i = port_.number - 1;
  // A block on the serving port would otherwise keep the vehicle out of service for as long as
  // it stays in range: its expiry is checked before the vehicle is judged.
  if (v->inRange[i] && v->blocked[i] && v->ownerPort == port_.number) v->ReleaseExpiredBlocks();
  if (ServeBarOn(*v, port_.number) != ServeBar::kNone) return true;
  port_.step.store(base + 7);
  v->UpdateContactTimes(port_.number);
  v->ReleaseExpiredBlocks();
  VehicleServiceState& s = ctx_.vehicles.For(v);
  const bool service = ctx_.reg.serviceMode.load();
  if (s.serviceModeOnly && !service) return true;
  // A localisation port outside IrDA mode serves no tasks, and the false result ends the whole
  // group's loop in ServeGroup.
  if (cfg_.PortLokalizacja[i] && !cfg_.IrdaMode()) return false;
  port_.step.store(base + 8);
  // Clearing the guard lets AcknowledgeConfiguration send its mark once in this pass.
  s.configAcknowledged = 0;
  RunTasks(*v, s);
  // Under bank protection the vehicle is queried once more. Unless its status is held back, a
  // configuration read is ordered and the protection is cleared.
  if (v->bankProtection) {
    presence_.PytaniePojazd(*v, frame::kQuery);
    if ((v->ParamCopy().status & status_bit::kHeldBack) == 0) {
      v->SetOrder(zlecenie::kReadConfig, 1);
      v->bankProtection = 0;
    }
  }
  port_.step.store(base + 9);
  // The line display is told the vehicle is done only if an operation was started in this pass.
  if (s.inService) {
    s.inService = 0;
    ctx_.Display().VehicleDone(*v);
  }
  port_.step.store(base + 10);
  return true;
}

int VehicleTasks::ChooseBank(const TKBX3000& v, const VehicleServiceState& s, int a) const {
  // Banks come in pairs, kinds 0-1 and 2-3; the hold flags of the pair starting at a go to
  // ChooseBankOf.
  const bool hold[2] = {s.hold[a] != 0, s.hold[a + 1] != 0};
  return ChooseBankOf(v, hold, a, cfg_.NoProgRJ, ctx_.reg.serviceMode.load());
}

bool VehicleTasks::DeviceSearch(TKBX3000& v, VehicleServiceState& s, bool mote) {
  int& count = mote ? s.moteSearchCount : s.twxSearchCount;
  int& period = mote ? s.moteSearchPeriod : s.twxSearchPeriod;
  // A real query is sent only on every period-th call. In between, the last result is read from
  // bit 0x8000 of the device word, which an answered search sets and a silent one clears.
  ++count;
  if (count >= period) {
    count = 0;
    const bool answered = presence_.PytaniePojazd(v, mote ? frame::kQueryMote : frame::kQueryTwx) == 0;
    if (!answered) {
      // On silence the MOTE period goes back to 15, while the TWX period grows by one. From 15 the
      // next TWX search comes after 16 calls; past 49 it wraps to 0, so the next call searches
      // again.
      period = mote ? VehicleServiceState::kFirstSearchPeriod : (period + 1) % 50;
      v.EditDeviceWord(mote, 0, 0x8000);
      return false;
    }
    period = VehicleServiceState::kFirstSearchPeriod;
    v.EditDeviceWord(mote, 0x8000, 0);
    return true;
  }
  return (v.EditDeviceWord(mote, 0, 0) & 0x8000) != 0;
}

bool VehicleTasks::KindRefused(TKBX3000& v, int kind, const char* what) {
  std::string model;
  // Logs why and returns true when the controller model does not take the kind, or when the KZT
  // Norden setting rules the kind out for the device flags; the caller then drops the order.
  const std::string& shortName = port_.pliki->Names().shortName[kind];
  if (!v.TypSterownika(kind, &model)) {
    port_.Event(port_.Where(v) + "- Plik " + shortName + ": nie jest obsługiwany przez " + model, log_kind::kEvent);
    return true;
  }
  if (cfg_.VktKztNorden && !KztNordenTakes(kind, DeviceFlags(v))) {
    port_.Event(port_.Where(v) + what + shortName + " niedostepne w aplikacji KZT Norden", log_kind::kEvent);
    return true;
  }
  return false;
}

void VehicleTasks::RunTasks(TKBX3000& v, VehicleServiceState& s) {
  const bool service = ctx_.reg.serviceMode.load();
  bool failed = false;
  for (int i = 0; i < kFileKinds && !port_.Terminated(); ++i) {
    // Each order is read and changed on its own under the register lock: the main thread changes
    // them too, and a line exchange lies between some of the steps.
    const auto z = [&v](int index) { return v.Order(index); };
    Download op = Download::kNone;
    // A configuration read outranks every other download. The others need the temporary report
    // folder to have passed its write test.
    if (z(zlecenie::kReadConfig)) op = Download::kConfiguration;
    else if (ctx_.tempFolderOk.load()) {
      if (z(zlecenie::kDownloadReport)) op = Download::kReport;
      else if (z(zlecenie::kBlackBox1)) op = Download::kBlackBox;
      else if (z(zlecenie::kBlackBox2)) op = Download::kSpecialReport;
    }
    const auto none = [&] { return op == Download::kNone; };
    const int del = zlecenie::kDeleteAll + i;
    bool writeConsidered = true;
    // For the four bank kinds, a write is weighed only if ChooseBank picks this very kind; with a
    // download or delete pending this check is skipped.
    if (i < 4 && none() && !z(del)) writeConsidered = ChooseBank(v, s, i < 2 ? 0 : 2) == i;
    if (i == file_kind::kMp3 || i == file_kind::kMote) {
      const bool mote = i == file_kind::kMote;
      // Any MP3 delete order is dropped here, before the search.
      if (!mote) v.SetOrder(del, 0);
      // A device that did not answer skips the kind entirely. For one that answered, a pending
      // list download replaces any download chosen above.
      if (!DeviceSearch(v, s, mote)) continue;
      if (!mote && z(zlecenie::kReadMp3List)) op = Download::kMp3List;
      if (mote && z(zlecenie::kReadMoteList)) op = Download::kMoteList;
    }
    FileTask task = FileTask::kNone;
    if (z(del)) {
      if (KindRefused(v, i, " - Kasownie pliku ")) {
        v.SetOrder(del, 0);
        continue;
      }
      task = FileTask::kDelete;
    } else if (z(zlecenie::kWrite + i) && writeConsidered) {
      // A bus with its own advertisement keeps its order though its file set has none.
      const bool ownAdvert = i == file_kind::kRk && SecondAdvert(v);
      // A write order with no due file in the vehicle's set is dropped, unless the bus carries its
      // own advertisement for this kind.
      if (!ownAdvert && !port_.pliki->HasDueFile(i, v.ParamCopy())) v.SetOrder(zlecenie::kWrite + i, 0);
      const bool available = ownAdvert || port_.pliki->HasDueFile(i, v.ParamCopy()) || service;
      if (z(zlecenie::kWrite + i) && available) {
        if (KindRefused(v, i, " - Programowanie pliku ")) {
          v.SetOrder(zlecenie::kWrite + i, 0);
          continue;
        }
        // The write starts only with no download pending and when the port's programming setting
        // and service mode allow the kind. The write order is then swapped for the differs order
        // in one edit.
        if (none() && PortWritesKind(FileKinds()[i].writeAutomatically, cfg_.PortProgramuj[port_.number - 1], service)) {
          task = FileTask::kWrite;
          v.EditZlecenia([i](sZlecenia& orders) {
            orders[zlecenie::kWrite + i] = 0;
            orders[zlecenie::kDiffers + i] = 1;
          });
        }
      }
    }
    if (none() && task == FileTask::kNone) continue;
    v.SetInService(true);
    v.Repaint();
    if (!none()) failed = ForcedDownload(v, s, op) != DownloadResult::kDone;
    if (task != FileTask::kNone) {
      if (failed) {
        // The forced download failed: the bus is marked like after any other failure.
        v.SetInService(false);
        v.Repaint();
        v.EditParam([](sParamPojazdu& p) { p.status |= status_bit::kHeldBack; });
        // The break ends the kind loop, so no further kind is served for this vehicle in this
        // pass.
        break;
      }
      // Unless BankProtected answers true, a configuration read is ordered to follow the transfer.
      if (!port_.pliki->BankProtected(v.KonfigCopy(), i, v.bankProtection)) v.SetOrder(zlecenie::kReadConfig, 1);
      s.inService = 1;
      ctx_.Display().SetFileType(v, i);
      s.programmingDone = 0;
      // The programming flag and the vehicle pointer mark the running transfer; both are cleared
      // after it, whatever the result.
      port_.turn.BeginTransfer();
      port_.vehicleInProgramming.store(&v);
      if (task == FileTask::kWrite && (i == file_kind::kMp3 || i == file_kind::kMote)) {
        // The loop runs over a copy of the list. The list is cleared only when every file was
        // written, so a single failure keeps all of them for the next pass.
        std::vector<std::string> files = i == file_kind::kMp3 ? s.mp3ToWrite : s.moteToWrite;
        for (const std::string& f : files) {
          failed = programming_.Programuj(v, i, task, f) != ProgrammingResult::kDone;
          if (failed) break;
        }
        if (!failed) {
          (i == file_kind::kMp3 ? s.mp3ToWrite : s.moteToWrite).clear();
          // The bus now holds the list its index describes. Unbooked, every configuration read
          // would order the list again and the next pass would read the configuration for it.
          const sPlik& index = port_.pliki->SetOf(v.ParamCopy())[i];
          v.EditStan([&](sStanPojazdu& stan) { *stan.Held(i) = sWersja{index.date, index.number}; });
        }
      } else {
        failed = programming_.Programuj(v, i, task, {}) != ProgrammingResult::kDone;
      }
      port_.turn.EndTransfer();
      port_.vehicleInProgramming.store(nullptr);
      ctx_.Display().SetFileType(v, -1);
      // A configuration read ordered by now is done at once; its order is cleared only if the read
      // succeeds.
      if (z(zlecenie::kReadConfig) && downloads_.Pobierz(v, Download::kConfiguration) == DownloadResult::kDone) {
        v.SetOrder(zlecenie::kReadConfig, 0);
        AcknowledgeConfiguration(v, s);
      }
    }
    v.SetInService(false);
    v.Repaint();
    // A failed download or transfer marks the vehicle held back and ends its pass.
    if (failed) {
      v.EditParam([](sParamPojazdu& p) { p.status |= status_bit::kHeldBack; });
      break;
    }
  }
}

DownloadResult VehicleTasks::ForcedDownload(TKBX3000& v, VehicleServiceState& s, Download op) {
  // The vehicle is marked in service and the operation is shown on the line display for the length
  // of the download.
  s.inService = 1;
  ctx_.Display().SetOperation(v, static_cast<int>(op));
  const DownloadResult r = downloads_.Pobierz(v, op);
  ctx_.Display().SetOperation(v, -1);
  // A failed download leaves every order as it was, so RunTasks chooses it again on a later pass.
  if (r != DownloadResult::kDone) return r;
  switch (op) {
    case Download::kConfiguration:
      v.SetOrder(zlecenie::kReadConfig, 0);
      AcknowledgeConfiguration(v, s);
      break;
    case Download::kBlackBox:
    case Download::kSpecialReport: {
      // One successful read ends a request, with or without the guard of the pair. The report
      // program runs once the guarded pair is complete, so the read just done counts as done.
      bool pairDone = false;
      v.EditZlecenia([&](sZlecenia& z) {
        z[op == Download::kBlackBox ? zlecenie::kBlackBox1 : zlecenie::kBlackBox2] = 0;
        pairDone = z[zlecenie::kBlackBoxGuard] && !z[zlecenie::kBlackBox1] && !z[zlecenie::kBlackBox2];
        if (pairDone) z[zlecenie::kBlackBoxGuard] = 0;
      });
      if (pairDone) downloads_.RunTally(v);
      break;
    }
    case Download::kReport:
      v.EditZlecenia([](sZlecenia& z) {
        z[zlecenie::kDownloadReport] = 0;
        z[zlecenie::kReadConfig] = 1;
      });
      break;
    case Download::kMp3List:
    case Download::kMoteList:
      v.SetOrder(op == Download::kMp3List ? zlecenie::kReadMp3List : zlecenie::kReadMoteList, 0);
      CompareDeviceList(v, s, op == Download::kMoteList);
      break;
    default:
      break;
  }
  return r;
}

void VehicleTasks::CompareDeviceList(TKBX3000& v, VehicleServiceState& s, bool mote) {
  const int kind = mote ? file_kind::kMote : file_kind::kMp3;
  const sParamPojazdu p = v.ParamCopy();
  // Without a due file for the kind there is nothing to compare; for MP3, bit 0x0001 of the device
  // word is cleared.
  if (!port_.pliki->HasDueFile(kind, p)) {
    if (!mote) v.EditDeviceWord(false, 0, 0x0001);
    return;
  }
  // The index file lies under the depot root: the kind's source folder, then the vehicle's set
  // subfolder, then the set's file name for the kind.
  const std::filesystem::path index = JoinFolder(ctx_.depot.root / FolderPath(cfg_.SourcePath[kind]),
                                                 SetSubFolder(p.type.typ, p.group, p.PojNr, cfg_.TestDir)) /
                                      port_.pliki->SetOf(p)[kind].name;
  const auto& list = mote ? v.moteList : v.mp3List;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(list.data()), list.size() * 32);
  const int count = mote ? v.moteCount : v.mp3Count;
  DeviceListPlace place{ctx_.depot.root, &ctx_.log, ctx_.clock().Now()};
  auto& toWrite = mote ? s.moteToWrite : s.mp3ToWrite;
  auto& toDelete = mote ? s.moteToDelete : s.mp3ToDelete;
  try {
    if (mote) {
      MoteFilesToWrite(toWrite, index, bytes, count, p.PojNr, place);
      MoteFilesToDelete(toDelete, index, bytes, count);
    } else {
      Mp3FilesToWrite(toWrite, index, bytes, count, p.PojNr, place);
      Mp3FilesToDelete(toDelete, index, bytes, count);
    }
  } catch (const std::exception& e) {
    // A failed comparison is logged, and whatever the two lists already hold is still acted on
    // below.
    port_.Event(port_.Where(v) + " - " + e.what(), log_kind::kErrorEvent);
  }
  // Files to write or delete set bit 0x0001 and order a write of the kind. A held version with a
  // date becomes the assigned one, and the held version is emptied.
  if (!toWrite.empty() || !toDelete.empty()) {
    v.EditDeviceWord(mote, 0x0001, 0);
    v.Repaint();
    v.SetOrder(zlecenie::kWrite + kind, 1);
    v.EditStan([mote](sStanPojazdu& stan) {
      sWersja& held = mote ? stan.heldMote : stan.heldMp3;
      sWersja& assigned = mote ? stan.assignedMote : stan.assignedMp3;
      if (held.date != 0) assigned = held;
      held = sWersja{};
    });
  }
  // A configuration read is ordered in every case, including when there was no due file.
  v.SetOrder(zlecenie::kReadConfig, 1);
}

void VehicleTasks::AcknowledgeConfiguration(TKBX3000& v, VehicleServiceState& s) {
  // The mark is sent at most once per pass, and only to a controller that takes the Rk kind and
  // has no own advertisement.
  if (s.configAcknowledged || !v.TypSterownika(file_kind::kRk) || SecondAdvert(v)) return;
  s.configAcknowledged = 1;
  const uint8_t mark[] = {frame::kTransferMark};
  port_.link.SendWriteInit(0x5A, v.ParamCopy().group, v.ParamCopy().address, 0xA5, v.ParamCopy().mask, mark);
  port_.Event(port_.Where(v) + " - " + port_.Text(text::kErasingAllFiles), log_kind::kEvent);
}

}  // namespace vkt
