// Finishing a store that a crash interrupted: the report is already in the temporary report folder
// under its archive name, so it gets the rest of the store exactly as ZapiszRaport would have
// given it, name and sequence number unchanged.
#include <cctype>
#include <system_error>

#include "common/clock.h"
#include "common/named_mutex.h"
#include "common/text.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/depot/depot_tree.h"
#include "vkt/depot/report_archive.h"

namespace vkt {

namespace fs = std::filesystem;

std::optional<StoredReportName> ParseStoredReportName(std::string_view name) {
  // "E1500123.r00": month letter, day, vehicle number, ".", kind letter, two or three digits.
  if (name.size() != 12 && name.size() != 13) return std::nullopt;
  const auto digits = [&](size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
      value = value * 10 + (name[i] - '0');
    }
    return value;
  };
  StoredReportName r;
  r.month = std::toupper(static_cast<unsigned char>(name[0])) - 'A' + 1;
  r.day = digits(1, 2);
  const int number = digits(3, 5);
  r.sequence = digits(10, name.size() - 10);
  if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > 31 || number < 0 || name[8] != '.' || r.sequence < 0)
    return std::nullopt;
  if (name.size() == 13 && r.sequence < 100) return std::nullopt;
  r.pojNr = static_cast<unsigned>(number);
  switch (name[9]) {
    case 'r': case 'R': r.kind = 0; break;
    case 'b': case 'B': r.kind = 2; break;
    case 's': case 'S': r.kind = 3; break;
    case 'z': case 'Z': r.kind = 5; break;
    case 'E': case 'e': r.kind = 6; break;
    case 'x': case 'X': r.kind = 1; break;
    default: return std::nullopt;
  }
  return r;
}

bool ReportArchive::FinishStore(const std::string& fileName, const sParamPojazdu& vehicle,
                                const std::string& description) {
  NamedLock lock(kMutexReportStore);
  const std::optional<StoredReportName> parsed = ParseStoredReportName(fileName);
  if (!parsed) return false;
  const auto t0 = ctx_.clock ? ctx_.clock->Now() : std::chrono::system_clock::now();
  Placement p = PlacementOf(parsed->kind, parsed->month, vehicle, LocalTime(t0));
  p.name = "/" + fileName;
  p.second = p.name;
  p.second[10] = p.rk.secondLetter;
  const auto bytes = ReadFileBytes(p.temp / fileName);
  if (!bytes) return false;
  // The archive copy may be there already (the crash came after it) or belong to another report
  // of that name, which is never overwritten.
  const fs::path archived = ArchivePlace(p);
  std::error_code ec;
  const fs::path present = ResolveNoCase(archived.parent_path(), archived.filename().string());
  if (fs::exists(present, ec) && ReadFileBytes(present) != bytes) return false;
  EnsureBackupFolder(p);
  const bool placed = Place(p, description);
  if (p.rk.afterKind == 0 || p.rk.afterKind == 6) {
    const std::string shown = FolderPath(ctx_.config->Raporty).generic_string() + p.sub;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes->data());
    ExamineUncertain(JoinFolder(ctx_.root / FolderPath(ctx_.config->Raporty), p.sub), shown, fileName,
                     UncertainRecordOf(data, bytes->size(), t0), p.pojNr);
  }
  return placed;
}

bool ReportArchive::StoreLooksUnfinished(const std::string& fileName, const sParamPojazdu& vehicle) const {
  const std::optional<StoredReportName> parsed = ParseStoredReportName(fileName);
  if (!parsed) return false;
  const auto t0 = ctx_.clock ? ctx_.clock->Now() : std::chrono::system_clock::now();
  Placement p = PlacementOf(parsed->kind, parsed->month, vehicle, LocalTime(t0));
  p.name = "/" + fileName;
  const fs::path archived = ArchivePlace(p);
  return !ExistsNoCase(p.backup, fileName) && !ExistsNoCase(archived.parent_path(), fileName);
}

}  // namespace vkt
