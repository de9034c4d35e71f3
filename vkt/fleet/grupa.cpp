/*
 * Keeps one group's vehicles. The objects are owned in owned_ and published as raw pointers
 * through the atomic Pojazd slots that other threads read. GenerujPojazdy reads the data file and
 * creates each vehicle through DodajPojazd, then copies the stored blocks into it.
 * PrzyjmijKonfiguracje stores a configuration read from a vehicle and recomputes that vehicle's
 * write and differs orders. ZapiszPojazdy copies the group under the register lock, then replaces
 * the file.
 */
#include "vkt/fleet/grupa.h"

#include <stdexcept>
#include <system_error>

#include "common/named_mutex.h"
#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/fleet/vehicle_file.h"

namespace vkt {

TGrupa::TGrupa(int number, RegisterContext& ctx, std::filesystem::path depot)
    : groupNumber(static_cast<uint8_t>(number)), ctx_(ctx), depot_(std::move(depot)) {}

TGrupa::~TGrupa() = default;

std::filesystem::path TGrupa::DataFile(int number) const {
  // For example, number 12 gives depot/Data/GR12.bin.
  return depot_ / kDataFolder / ("GR" + std::to_string(number) + ".bin");
}

TKBX3000* TGrupa::FindAddress(int address) const {
  // Scans all slots, including empty ones. In position 0 the slots may refer to vehicles of other
  // groups.
  for (int slot = 0; slot < kVehicleSlots; ++slot) {
    TKBX3000* v = Vehicle(slot);
    if (v && v->Param().address == address) return v;
  }
  return nullptr;
}

int TGrupa::Count() const {
  int n = 0;
  while (n < kVehicleSlots && owned_[n]) ++n;
  return n;
}

void TGrupa::PlaceTile(int slot, int w, int h, int& left, int& top) const {
  // There is at least one column. For example, viewWidth 720 and tile 172 × 41 give 700 / 174 = 4
  // columns, so slot 5 lands at left 176, top 45.
  const int columns = std::max(1, (viewWidth - 20) / (w + 2));
  left = (slot % columns) * (w + 2) + 2;
  top = (slot / columns) * (h + 2) + 2;
}

void TGrupa::DodajPojazd(const sParamPojazdu& record) {
  {
    // Held across the scan and the creation so that two callers cannot both claim one empty slot
    // or both add one address.
    NamedLock lock(kMutexInRangeList);
    // The scan ends at the first slot that either matches the address or is empty. When all slots
    // are full and none matches, the record is dropped.
    for (int slot = 0; slot < kVehicleSlots; ++slot) {
      TKBX3000* v = Vehicle(slot);
      if (v && v->Param().address == record.address) {
        v->Aktualizuj(true, 0, record);
        break;
      }
      if (!v) {
        // The owned pointer is set before the slot is published with release, so a reader using
        // Vehicle's acquire load sees a constructed object.
        owned_[slot] = std::make_unique<TKBX3000>(slot, groupNumber, record, this, ctx_);
        Pojazd[slot].store(owned_[slot].get(), std::memory_order_release);
        break;
      }
    }
  }
  ctx_.RequestRepaint();
}

void TGrupa::GenerujPojazdy(int number, int count) {
  // The count is clamped to 0 … kVehicleSlots, because the later loop indexes slots and addresses
  // by it.
  count = std::clamp(count, 0, kVehicleSlots);
  VehicleFileContents contents;
  const std::filesystem::path file = DataFile(number);
  std::error_code ec;
  std::optional<std::string> bytes;
  // The file is read only when "Data" exists. When it is missing or unreadable, count default
  // vehicles are created instead.
  if (std::filesystem::is_directory(depot_ / kDataFolder, ec)) bytes = ReadFileBytes(file);
  if (bytes) {
    contents = ReadVehicleFile(*bytes, count);
    if (contents.legacy && contents.stored > 0)
      ctx_.log.QueueNoPort("Plik " + file.string() + ": stary format bez naglowka, przejete bloki pojazdow",
                           log_kind::kEvent, true);
    for (const std::string& problem : contents.problems)
      ctx_.log.QueueNoPort("Plik " + file.string() + " uszkodzony: " + problem, log_kind::kErrorEvent, true);
  } else {
    contents.vehicles.resize(count);
  }

  const int position = ctx_.PositionOf(number);
  const bool ownFiles = position > 0 && ctx_.config.FileGroup[position];
  for (int i = 0; i < count; ++i) {
    try {
      sDanePojazdu& d = contents.vehicles[i];
      // The check times, in-range mark and aux from the file are reset. Group and address are
      // rebuilt from the loop, so vehicle i always gets address i + 1, whatever was stored.
      d.stan.mp3CheckTime = 0;
      d.stan.moteCheckTime = 0;
      d.record.inRange = 0;
      d.record.aux = 0;
      d.record.group = static_cast<uint8_t>(number);
      d.record.address = static_cast<uint8_t>(i + 1);
      // The group bit of the type word follows the group's own-files switch, which changes the set
      // SetFor picks for this vehicle.
      if (ownFiles)
        d.record.type.typ |= file_set::kGroup;
      else
        d.record.type.typ &= ~file_set::kGroup;
      DodajPojazd(d.record);
      // If DodajPojazd could not place the vehicle, throwing here skips its blocks. The catch logs
      // this and the loop goes on with the next vehicle.
      TKBX3000* v = FindAddress(i + 1);
      if (!v) throw std::runtime_error("brak pojazdu");

      sKonfigPojazdu& k = d.konfig;
      // A file version with date 0 also has its number zeroed, and for kinds 0 and 1 the bytes b11
      // and b15 as well.
      if (k.kind0.date == 0) k.kind0.number = k.b11 = 0;
      if (k.kind1.date == 0) k.kind1.number = k.b15 = 0;
      if (k.kind2.date == 0) k.kind2.number = 0;
      if (k.kind3.date == 0) k.kind3.number = 0;
      v->UstawKonfiguracje(k);

      v->Stan() = d.stan;
      // The three black-box orders are never restored from the file.
      d.zlecenia[zlecenie::kBlackBox1] = d.zlecenia[zlecenie::kBlackBox2] = d.zlecenia[zlecenie::kBlackBoxGuard] = 0;
      v->Zlecenia() = d.zlecenia;
      v->mp3Word = d.mp3Word;
      v->moteWord = d.moteWord;
      v->confirmCount = 0;
      v->candidateNr = 0;
      v->rjDue[0] = v->rjDue[1] = 0;
      v->rjCountdown = 0;
    } catch (const std::exception& e) {
      ctx_.log.QueueNoPort(" Wyjatek GenerujPojazdy gr:" + std::to_string(number) + " PojazdIX:" + std::to_string(i) +
                               " Message=" + e.what(),
                           log_kind::kAdminError, true);
    }
  }
}

void TGrupa::PrzyjmijKonfiguracje(int address, const sKonfigPojazdu& block) {
  TKBX3000* v = FindAddress(address);
  if (!v) return;
  // Raised before storing, so the periodic save writes this group.
  changed.store(1);
  NamedLock lock(kMutexRegisterUpdate);  // the vehicle's thread books into the same blocks
  v->UstawKonfiguracje(block);
  v->configStored = 1;
  // Works on a copy of the orders and stores it whole.
  sZlecenia z = v->Zlecenia();
  for (int k = 0; k < kFileKinds; ++k) {
    if (!v->TypSterownika(k)) continue;
    // Kinds 5–7 are not raised from a configuration. In IrDA mode their write orders are cleared.
    if (k == 5 || k == 6 || k == 7) {
      if (ctx_.Irda()) z[zlecenie::kWrite + k] = 0;
      continue;
    }
    // Any version difference counts here, older or newer. DecideKind, by contrast, raises only
    // when the held version is older.
    if (v->HasDueFile(k) && v->FileSet()[k].Version() != v->Held(k).Version()) {
      z[zlecenie::kDiffers + k] = 1;
      // The write order is set only outside service mode and when the kind writes automatically.
      // Otherwise it is cleared while the differs mark stays set.
      z[zlecenie::kWrite + k] = !ctx_.serviceMode.load() && ctx_.kinds[k].writeAutomatically;
    } else {
      z[zlecenie::kWrite + k] = 0;
      z[zlecenie::kDiffers + k] = 0;
    }
  }
  v->Zlecenia() = z;
  ctx_.RequestRepaint();
}

int TGrupa::ZapiszPojazdy(int position) {
  const std::filesystem::path folder = depot_ / kDataFolder;
  std::error_code ec;
  // A missing "Data" is created. When that fails, the failure is logged and then thrown.
  if (!std::filesystem::is_directory(folder, ec) && !std::filesystem::create_directories(folder, ec)) {
    ctx_.log.QueueNoPort("Blad utworzenia katalogu Data!!!!", log_kind::kErrorEvent, true);
    throw std::runtime_error("Cannot create 'Data' directory.");
  }
  // Position p stores group FirstGroup + p - 1. The count comes from the configured size of that
  // position, not from Count().
  const int number = ctx_.config.FirstGroup + position - 1;
  const std::filesystem::path file = DataFile(number);
  const int count = position >= 0 && position < kGroupPositions ? ctx_.config.Group[position] : 0;

  std::vector<sDanePojazdu> vehicles(count);
  {
    // A copy of the whole group at one moment; written to the disk without the lock.
    NamedLock lock(kMutexRegisterUpdate);
    // Empty slots are saved as default blocks, so the file always holds count entries.
    for (int i = 0; i < count; ++i) {
      if (const TKBX3000* v = Vehicle(i)) {
        vehicles[i] = {v->Param(), v->Konfig(), v->Zlecenia(), v->Stan(), v->mp3Word, v->moteWord};
      }
    }
  }
  // Replaced whole or not at all: a crash during the save keeps the previous file.
  if (!WriteFileAtomic(file, WriteVehicleFile(vehicles))) {
    ctx_.log.QueueNoPort("Brak dostępu do pliku: " + file.string() + " !!!!", log_kind::kErrorEvent, true);
    // A failed write returns 2. The previous file remains.
    return 2;
  }
  return 0;
}

}  // namespace vkt
