// Opening staged files for a write, the day type of today from the timetable bank in force, and
// the protection of the tariff bank a vehicle runs on.
#include <fmt/format.h>

#include "common/text.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/depot/depot_tree.h"
#include "vkt/depot/pliki.h"
#include "vkt/depot/timetable_calendar.h"

namespace vkt {

int TPliki::OpenStaged(int kind, std::string_view name, const sParamPojazdu& vehicle) {
  if (kind < 0 || kind >= kFileKindCount) return staged_.Open({}, name, kFileKindCount);
  const std::string sub = SetSubFolder(vehicle.type.typ, vehicle.group, vehicle.PojNr, TestDir());
  return staged_.Open(StagingFor(kind, sub), name, kind);
}

uint8_t TPliki::DayTypeOfToday() {
  const sPlik& d1 = general_[file_kind::kRj1];
  const sPlik& d2 = general_[file_kind::kRj2];
  const auto now = Now();
  const uint16_t today = DateWordOf(now);
  const sPlik* chosen = nullptr;
  int kind = file_kind::kRj1;
  const bool has1 = d1.name.size() >= 2, has2 = d2.name.size() >= 2;
  if (has1 && has2) {
    const bool bank1Newer = d2.date < d1.date || (d2.date == d1.date && d1.number >= d2.number);
    // The newer bank applies from its date on, the older one before that.
    const bool useBank1 = (bank1Newer && today >= d1.date) || (!bank1Newer && today < d2.date);
    chosen = useBank1 ? &d1 : &d2;
    kind = useBank1 ? file_kind::kRj1 : file_kind::kRj2;
  } else if (has1) {
    chosen = &d1;
  } else if (has2) {
    chosen = &d2;
    kind = file_kind::kRj2;
  }
  if (!chosen) return 1;
  // A reader of its own: a write in progress keeps its handle.
  StagedFile file;
  if (file.Open(StagingFolder(ctx_.root, port_, kind), chosen->name, kind) != 1 || file.NoFile()) return 1;
  const std::tm t = LocalTime(now);
  const ReadAtFn read = [&file](uint64_t offset, uint8_t* buffer, size_t count) {
    return file.ReadAt(offset, buffer, count);
  };
  return CalendarDayType(read, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

bool TPliki::BankProtected(const sKonfigPojazdu& config, int kind, uint8_t& protectionResult) const {
  bool result = false;
  if ((kind == file_kind::kTr1 || kind == file_kind::kTr2) && FileKinds()[kind].bankProtection) {
    const uint16_t today = DateWordOf(Now());
    const uint32_t v2 = config.kind2.Version(), v3 = config.kind3.Version();
    if (kind == file_kind::kTr1)
      result = !(config.flags52 & 0x02) && v2 > v3 && config.kind2.date < today;
    else
      result = !(config.flags52 & 0x01) && v3 > v2 && config.kind3.date < today;
  }
  protectionResult = result ? 1 : 0;
  return result;
}

}  // namespace vkt
