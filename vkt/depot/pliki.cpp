/*
 * Finds, checks and stages the current data file of each kind for one port, and decides from the
 * resulting sets what each vehicle is due. RefreshAll regenerates the list indexes, then calls
 * RefreshSet for the general set, the general test set and each enabled group's set and test set.
 * RefreshSet calls Scan once per kind and turns each ScanResult into an entry update and a log
 * line. Scan takes the greatest upper-cased matching name, parses its version, verifies the file
 * through CheckDataFile when the kind asks for it, and copies it into the port's staging folder.
 * SetOf, HasDueFile and DueFileNewer read the sets for one vehicle. ApplyAdvertisementRule scans
 * the vehicle's own advertisement folder and moves its assigned and held versions.
 */
#include "vkt/depot/pliki.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "common/clock.h"
#include "common/find.h"
#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/depot/depot_tree.h"

namespace vkt {

namespace fs = std::filesystem;

namespace {

// Event log kinds given to Log: errors, file events, file errors and the framing lines of the
// file-set report.
constexpr int kLogError = 11;
constexpr int kLogFileEvent = 35;
constexpr int kLogFileError = 43;
constexpr int kLogFileList = 32;

// The empty set that Group, GroupTest and SetOf return for an index or group outside the tables,
// so callers always get a reference.
const sWszystkiePliki kNoSet{};

// Reads the checked bytes of a data file in one pass, so a large file is never held whole.
struct DataFileCheck {
  // Byte 0 of the file, the checksum the file carries.
  uint8_t stored = 0;
  // Sum modulo 256 of every byte after byte 0.
  uint8_t sum = 0;
  // Big-endian word from bytes 1 and 2; number is byte 10.
  uint16_t date = 0;
  uint8_t number = 0;
};

// Reads in 64 KiB blocks and counts bytes across blocks in at, so head positions stay absolute. A
// file shorter than 11 bytes leaves the missing head bytes zero, and these then read as 0 rather
// than failing. Returns false only when the file cannot be opened or a read sets badbit; the eof
// and fail bits set at the end of the file are normal.
bool CheckDataFile(const fs::path& path, DataFileCheck& check) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::array<uint8_t, 11> head{};
  char buffer[1 << 16];
  uint64_t at = 0;
  while (in) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i, ++at) {
      const uint8_t b = static_cast<uint8_t>(buffer[i]);
      if (at < head.size()) head[at] = b;
      // Byte 0 holds the stored sum, so it is left out. For example, the bytes 05 01 02 03 give a
      // sum of 0x06 against a stored 0x05, which Scan reports as a checksum error.
      if (at > 0) check.sum = static_cast<uint8_t>(check.sum + b);
    }
  }
  if (in.bad()) return false;
  check.stored = head[0];
  check.date = static_cast<uint16_t>(head[1] << 8 | head[2]);
  check.number = head[10];
  return true;
}

}  // namespace

// tm_year counts from 1900 and tm_mon from 0, so both are shifted before DateWord.
uint16_t DateWordOf(std::chrono::system_clock::time_point moment) {
  const std::tm t = LocalTime(moment);
  return DateWord(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

uint16_t TimeWordOf(std::chrono::system_clock::time_point moment) {
  const std::tm t = LocalTime(moment);
  return TimeWord(t.tm_hour, t.tm_min, t.tm_sec);
}

// names_ is filled in the body, once ctx_ is set, because Text reads ctx_.jezyk; without a
// language table every name is empty.
TPliki::TPliki(uint8_t port, bool report, DepotContext context)
    : port_(port), report_(report), ctx_(std::move(context)) {
  names_ = LoadFileKindNames([this](int n) { return Text(n); });
}

std::string TPliki::Text(int n) const { return ctx_.jezyk ? ctx_.jezyk->Text(n) : std::string(); }

void TPliki::Log(const std::string& text, int kind) const {
  if (ctx_.log) ctx_.log->QueueNoPort(text, kind, true);
}

std::chrono::system_clock::time_point TPliki::Now() const {
  return ctx_.clock ? ctx_.clock->Now() : std::chrono::system_clock::now();
}

// ctx_.config is dereferenced without a check here and elsewhere, so it must be set; each kind's
// configured path is taken relative to the root.
fs::path TPliki::SourceFolder(int kind) const { return ctx_.root / FolderPath(ctx_.config->SourcePath[kind]); }

std::string TPliki::TestDir() const { return ctx_.config->TestDir; }

// Staging is per port and kind, with the same sub-folder as the source, so each port stages its
// own copies.
fs::path TPliki::StagingFor(int kind, std::string_view sub) const {
  return JoinFolder(StagingFolder(ctx_.root, port_, kind), sub);
}

// A non-empty configured MOTE mask overrides the kind table's list mask, and only for the MOTE
// kind.
std::string TPliki::ListMask(int kind) const {
  if (kind == file_kind::kMote && !ctx_.config->MOTE_Mask.empty()) return ctx_.config->MOTE_Mask;
  return std::string(FileKinds()[kind].listMask);
}

std::string TPliki::NameForVersion(int kind, uint16_t dateWord, int number) const {
  return FileNameForVersion(kind, dateWord, number);
}

// kNoFolder and kNone return with no name. kUnchanged returns only the name. kNewFile is the only
// result that also carries date and number. The upper-cased name is compared with current as
// given, so kUnchanged needs current in upper case too.
ScanOutcome TPliki::Scan(int kind, const std::string& current, const fs::path& source, std::string_view sub) {
  const FileKind& fk = FileKinds()[kind];
  ScanOutcome out;
  const fs::path folder = JoinFolder(source, sub);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    out.result = ScanResult::kNoFolder;
    return out;
  }
  // The fixed name pattern makes the greatest name the latest date, then the highest number.
  std::string newest, newestOnDisk;
  // Iteration stops at the first error; names outside the kind's mask and anything that is not a
  // regular file are skipped.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!MatchesMask(name, fk.fileMask) || !it->is_regular_file(ec)) continue;
    std::string upper = ToUpperAscii(name);
    // Names that differ only in case count as one. newestOnDisk keeps the real spelling for
    // opening and copying.
    if (upper > newest) {
      newest = std::move(upper);
      newestOnDisk = name;
    }
  }
  if (newest.empty()) {
    out.result = ScanResult::kNone;
    return out;
  }
  out.file.name = newest;
  if (newest == current) {
    out.result = ScanResult::kUnchanged;
    return out;
  }
  const auto version = ParseFileName(newest);
  const fs::path file = folder / newestOnDisk;
  // A name the pattern does not parse is reported as kCannotOpen, with out.file.name already set.
  if (!version) {
    out.result = ScanResult::kCannotOpen;
    return out;
  }
  // Kinds with verify read the whole file; other kinds are only opened as a probe.
  if (fk.verify) {
    DataFileCheck check;
    if (!CheckDataFile(file, check)) {
      out.result = ScanResult::kCannotOpen;
      return out;
    }
    // The header's date, then its number, must match those parsed from the name before the
    // checksum is compared; the first mismatch decides the result.
    if (check.date != version->date) {
      out.result = ScanResult::kDateError;
      return out;
    }
    if (check.number != version->number) {
      out.result = ScanResult::kNumberError;
      return out;
    }
    if (check.stored != check.sum) {
      out.result = ScanResult::kChecksumError;
      out.storedSum = check.stored;
      out.computedSum = check.sum;
      return out;
    }
  } else if (std::ifstream probe(file, std::ios::binary); !probe) {
    out.result = ScanResult::kCannotOpen;
    return out;
  }
  const fs::path staging = StagingFor(kind, sub);
  // The staging folder is created for every kind, but its error only matters to kinds that are
  // staged.
  fs::create_directories(staging, ec);
  if (fk.stage) {
    // Staged under the name the set holds, so later opens find it whatever case it came in.
    if (ec || !fs::copy_file(file, staging / newest, fs::copy_options::overwrite_existing, ec) || ec) {
      out.result = ScanResult::kCopyError;
      return out;
    }
  }
  out.result = ScanResult::kNewFile;
  out.file.date = version->date;
  out.file.number = version->number;
  return out;
}

// kNone clears the entry and then, like kUnchanged, kNewFile and kCannotOpen, logs when the name
// differs from the set's. A kCannotOpen name is stored without its version. Checksum, copy, date
// and number errors only log and keep the previous entry. Returns true when any entry's name
// changed.
bool TPliki::RefreshSet(const std::string& title, sWszystkiePliki& set, std::string_view sub, bool log) {
  bool changed = false;
  for (int k = 0; k < kFileKindCount; ++k) {
    const std::string& shortName = names_.shortName[k];
    ScanOutcome o = Scan(k, set[k].name, SourceFolder(k), sub);
    switch (o.result) {
      case ScanResult::kNone:
        o.file = sPlik{};
        [[fallthrough]];
      case ScanResult::kUnchanged:
      case ScanResult::kNewFile:
      case ScanResult::kCannotOpen:
        if (o.file.name != set[k].name) {
          changed = true;
          if (log && !o.file.name.empty())
            Log(title + ":" + Text(text::kNewFile) + " " + shortName + ": " + o.file.name, kLogFileEvent);
          else if (log)
            Log(title + ":" + Text(text::kNoFile) + " " + shortName + " !", kLogFileError);
        }
        // kUnchanged keeps the stored entry, because o carries only the name, not the date and
        // number.
        if (o.result != ScanResult::kUnchanged) set[k] = o.file;
        break;
      case ScanResult::kChecksumError:
        if (log)
          Log(fmt::format("{}: Error CRC: {} File:{} - CRCFile: 0x{:02X} - CRC:0x{:02X}", title, shortName,
                          o.file.name, o.storedSum, o.computedSum),
              kLogError);
        break;
      case ScanResult::kCopyError:
      case ScanResult::kDateError:
      case ScanResult::kNumberError: {
        const char* what = o.result == ScanResult::kCopyError   ? ": Error COPY: "
                           : o.result == ScanResult::kDateError ? ": Error DATE: "
                                                                : ": Error GEN: ";
        if (log) Log(title + what + shortName + " " + o.file.name, kLogError);
        break;
      }
      // The log shows the path relative to the root. The entry is left as it is, and the folder is
      // scanned again on the next refresh.
      case ScanResult::kNoFolder: {
        const fs::path folder = JoinFolder(SourceFolder(k), sub);
        const std::string shown = JoinFolder(FolderPath(ctx_.config->SourcePath[k]), sub).generic_string();
        if (log) Log(title + ": Nie istnieje katalog: " + shown, kLogError);
        std::error_code ec;
        fs::create_directories(folder, ec);
        const bool made = fs::is_directory(folder, ec);
        if (log) Log(title + (made ? "< CREATE FOLDER > :" : "< ERROR CREATE FOLDER > :") + shown, kLogError);
        break;
      }
    }
  }
  return changed;
}

// Group numbers start at FirstGroup: with FirstGroup 10, group 12 maps to index 2. Anything
// outside 0..kGroupSets-1 gives nullptr.
sWszystkiePliki* TPliki::GroupSet(sWszystkiePliki* sets, int group) {
  const int index = group - ctx_.config->FirstGroup;
  return index >= 0 && index < kGroupSets ? &sets[index] : nullptr;
}

const sWszystkiePliki* TPliki::GroupSet(const sWszystkiePliki* sets, int group) const {
  const int index = group - ctx_.config->FirstGroup;
  return index >= 0 && index < kGroupSets ? &sets[index] : nullptr;
}

// For each set, the list indexes are built first (MP3 only with regenerateMp3), so a fresh index
// is in place when the set is scanned. FileGroup position p (1-based, capped by GroupsCount and
// kGroupSlots-1) is group FirstGroup+p-1. Vehicles are visited only after every set is refreshed,
// because the advertisement rule reads general_.
bool TPliki::RefreshAll(bool regenerateMp3, bool log, const RefreshHooks& hooks) {
  const TKonfiguracja& cfg = *ctx_.config;
  const std::string test = TestDir();
  bool changed = false;
  auto refresh = [&](const std::string& title, sWszystkiePliki& set, const std::string& sub) {
    if (regenerateMp3) GenerateListIndex(file_kind::kMp3, sub);
    GenerateListIndex(file_kind::kMote, sub);
    if (RefreshSet(title, set, sub, log)) changed = true;
  };
  refresh(Text(text::kGeneralFiles), general_, "");
  refresh(Text(text::kGeneralTestFiles), general_test_, test);
  const int positions = std::min<int>(cfg.GroupsCount, TKonfiguracja::kGroupSlots - 1);
  for (int p = 1; p <= positions; ++p) {
    if (!cfg.FileGroup[p]) continue;
    const int g = cfg.FirstGroup + p - 1;
    // The result of GroupSet is dereferenced directly, so every enabled position must map to an
    // index below kGroupSets.
    refresh(fmt::format("{}:{}", Text(text::kGroupFiles), g), *GroupSet(group_.data(), g), GroupSubFolder(g));
    refresh(fmt::format("{} / {}:{}", Text(text::kGroupFiles), Text(text::kTest), g), *GroupSet(group_test_.data(), g),
            GroupTestSubFolder(g, test));
    if (hooks.betweenGroups) hooks.betweenGroups();
  }
  if (hooks.forEachVehicle) hooks.forEachVehicle([&](VehicleFiles& v) { ApplyAdvertisementRule(v, log); });
  return changed;
}

// Does nothing unless the report flag was given. Sets are listed in RefreshAll's order, with each
// name padded to 14 characters or replaced by the "none" text.
void TPliki::FileSetReport() {
  if (!report_) return;
  const TKonfiguracja& cfg = *ctx_.config;
  const auto now = Now();
  Log(fmt::format("===================== {} {} ========================", ShortDate(now), LongTime(now)),
      kLogFileList);
  auto section = [&](const std::string& title, const sWszystkiePliki& set) {
    Log(fmt::format("===== {} =====", title), kLogFileEvent);
    for (int k = 0; k < kFileKindCount; ++k) {
      const std::string file = set[k].name.empty() ? Text(text::kNone) : fmt::format("{:<14}", set[k].name);
      Log(fmt::format("* {:>4} - ", names_.shortName[k]) + file, kLogFileEvent);
    }
  };
  section(Text(text::kGeneralFiles), general_);
  section(fmt::format("{}-{}", Text(text::kGeneralFiles), Text(text::kTest)), general_test_);
  const int positions = std::min<int>(cfg.GroupsCount, TKonfiguracja::kGroupSlots - 1);
  for (int p = 1; p <= positions; ++p) {
    if (!cfg.FileGroup[p]) continue;
    const int g = cfg.FirstGroup + p - 1;
    section(fmt::format("{}: {}", Text(text::kGroupFiles), g), *GroupSet(group_.data(), g));
    section(fmt::format("{}: {}-{}", Text(text::kGroupFiles), g, Text(text::kTest)), *GroupSet(group_test_.data(), g));
  }
  Log("/***********************************************************/", kLogFileList);
  Log("", kLogFileEvent);
  Log("", kLogFileList);
}

const sWszystkiePliki& TPliki::Group(int index) const {
  return index >= 0 && index < kGroupSets ? group_[index] : kNoSet;
}

const sWszystkiePliki& TPliki::GroupTest(int index) const {
  return index >= 0 && index < kGroupSets ? group_test_[index] : kNoSet;
}

// Each case reads the whole type word. Any value not listed selects general_.
const sWszystkiePliki& TPliki::SetOf(const sParamPojazdu& vehicle) const {
  const sWszystkiePliki* set = nullptr;
  switch (vehicle.type.typ) {
    case file_set::kTest: return general_test_;
    case file_set::kOwn: return vehicle.type.pliki;
    case file_set::kGroup: set = GroupSet(group_.data(), vehicle.group); break;
    case file_set::kGroupTest: set = GroupSet(group_test_.data(), vehicle.group); break;
    default: return general_;
  }
  // A group outside the configured range has no files rather than another group's.
  return set ? *set : kNoSet;
}

// A name shorter than two characters counts as no file; a kind outside the table gives false.
bool TPliki::HasDueFile(int kind, const sParamPojazdu& vehicle) const {
  return kind >= 0 && kind < kFileKindCount && SetOf(vehicle)[kind].name.size() >= 2;
}

// Versions compare by date word first, then by number. A due 0x3A6F/2 is newer than a held
// 0x3A6F/1 but not newer than 0x3A70/0, and an equal version is not newer.
bool TPliki::DueFileNewer(int kind, const sParamPojazdu& vehicle, const sWersja& held, bool supported) const {
  if (!supported || kind < 0 || kind >= kFileKindCount) return false;
  const sPlik& due = SetOf(vehicle)[kind];
  return due.date > held.date || (due.date == held.date && due.number > held.number);
}

// Handles only vehicles marked seen. The folder is the configured advertisement folder plus the
// vehicle number, under the kind's source folder. Scan gets the name of the held version, so a
// file already held gives kUnchanged.
void TPliki::ApplyAdvertisementRule(VehicleFiles& vehicle, bool log) {
  if (!vehicle.param.seen) return;
  const int k = file_kind::kRk;
  const unsigned nr = vehicle.param.PojNr;
  const std::string& shortName = names_.shortName[k];
  sStanPojazdu& stan = vehicle.stan;
  const std::string sub = JoinFolder(FolderPath(ctx_.config->ReklamyPojazd), std::to_string(nr)).generic_string();
  const ScanOutcome o = Scan(k, NameForVersion(k, stan.heldKind5.date, stan.heldKind5.number), SourceFolder(k), sub);
  const bool found = (o.result == ScanResult::kUnchanged || o.result == ScanResult::kNewFile) && !o.file.name.empty();
  if (found) {
    const auto version = ParseFileName(o.file.name);
    const sWersja foundVersion{version ? version->date : uint16_t(0), version ? version->number : uint8_t(0)};
    const std::string assigned = ToUpperAscii(NameForVersion(k, stan.assignedKind5.date, stan.assignedKind5.number));
    // With the fixed name pattern, comparing upper-case names compares versions. A newer file
    // becomes assigned and clears held, so that it is sent again.
    if (o.file.name > assigned) {
      stan.assignedKind5 = foundVersion;
      stan.heldKind5 = sWersja{};
      if (log) Log("Nowy plik: " + shortName + o.file.name + " dla pojazdu nr.:" + std::to_string(nr), 3);
    } else if (o.file.name < assigned) {
      if (log) Log("Brak aktualnego pliku " + shortName + ":" + assigned + " dla pojazdu nr.:" + std::to_string(nr), 3);
      if (ctx_.config->EraseReklama) {
        stan.heldKind5 = sWersja{};
        stan.assignedKind5 = foundVersion;
      }
    }
    return;
  }
  // Only an empty or missing vehicle folder falls back to the default; any other scan error keeps
  // the current assignment.
  if (o.result != ScanResult::kNone && o.result != ScanResult::kNoFolder) return;
  const bool generalHasFile = general_[k].name.size() >= 2;
  // A vehicle that had its own assignment returns to the default. Held is cleared only when the
  // general set has a file to send instead.
  if (stan.assignedKind5.date != 0) {
    stan.assignedKind5 = sWersja{};
    if (generalHasFile) stan.heldKind5 = sWersja{};
    Log(shortName + " domyslne dla pojazdu nr.:" + std::to_string(nr), 3);
  }
  // With erasure on and no general file, a file still held is ordered deleted: the delete-all
  // order for this kind is raised and the erase is marked pending.
  if (ctx_.config->EraseReklama && !generalHasFile && stan.heldKind5.date != 0) {
    stan.heldKind5 = sWersja{};
    stan.kind5ErasePending = 1;
    vehicle.orders[zlecenie::kDeleteAll + k] = 1;
  }
}

}  // namespace vkt
