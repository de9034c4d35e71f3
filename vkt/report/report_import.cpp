/*
 * Brings report, configuration and vehicle log files into the server. ImportFolder lists the
 * import folder with three masks and hands each regular file to ImportReport, ImportKonfiguracja
 * or ImportLogPojazdu with automatic set. ImportFiles resolves the paths the operator chose,
 * checks them with Allowed, and calls ImportReport with automatic cleared. Each import reads the
 * whole file and logs it, then removes it from disk, and only then stores the content in the
 * archive, the register or the event log. Report routes a problem to the message box or to the
 * log, depending on automatic.
 */
#include "vkt/report/report_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "common/clock.h"
#include "common/find.h"
#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"
#include "vkt/depot/depot_tree.h"
#include "vkt/depot/report_archive.h"
#include "vkt/fleet/fleet_register.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/report/import_file.h"
#include "vkt/report/report_file_moves.h"
#include "vkt/report/vehicle_lookup.h"

namespace vkt {

namespace fs = std::filesystem;

namespace {

constexpr int kVehicleLogKind = log_kind::kExternal | log_kind::kEvent;  // 67
// Log entries queued between two writes of the queue while a vehicle log is read.
constexpr size_t kLogLinesPerWrite = 32;

// Views the string's characters as bytes for the header and configuration readers, without copying
// them.
std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::chrono::system_clock::time_point ToSystem(fs::file_time_type t) { return std::chrono::file_clock::to_sys(t); }

// Paths in messages: relative to the depot folder when inside it.
std::string Shown(const fs::path& path, const fs::path& root) {
  // lexically_relative works on the spelling only, and a path outside root gets a leading "..".
  // With root /d, /d/Import/A.R01 is shown as Import/A.R01, while /e/A.R01 is shown whole.
  const fs::path relative = path.lexically_relative(root);
  if (!relative.empty() && *relative.begin() != "..") return relative.generic_string();
  return path.generic_string();
}

// Compares element by element, so /d/Import2 is not inside /d/Import, unlike with a string prefix
// test.
bool Inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

// Without a language object every text is empty, and messages then carry only their appended
// parts.
std::string ReportImport::Text(int n) const { return ctx_.jezyk ? ctx_.jezyk->Text(n) : std::string(); }

void ReportImport::Log(const std::string& text, int kind, bool withTime) const {
  if (ctx_.log) ctx_.log->QueueNoPort(text, kind, withTime);
}

void ReportImport::Report(const std::string& text, int kind, bool automatic) const {
  // A manual import uses the message box when one is set; an automatic import, or one without a
  // box, logs the problem.
  if (!automatic && messageBox)
    messageBox(kMessageCaption, text);
  else
    Log(text, kind);
}

void ReportImport::FlushLog() const {
  if (writePendingLog)
    writePendingLog();
  else if (ctx_.log)
    ctx_.log->WritePending();
}

fs::path ReportImport::ImportFolderPath(const std::string& configured) const {
  return ctx_.root / FolderPath(configured);
}

std::vector<fs::path> ReportImport::FilesOf(const fs::path& folder, const std::string& mask) const {
  std::vector<std::string> found;
  // The results are sorted so that files are imported in name order, e.g. 00012345.R01 before
  // 00012345.R02.
  FindFiles(folder.string(), mask, found, true, 0);
  std::sort(found.begin(), found.end());
  std::vector<fs::path> files;
  for (const auto& path : found) {
    // A link could make a name of this folder read or delete something elsewhere.
    std::error_code ec;
    // symlink_status does not follow links, so a link is dropped even when it points to a regular
    // file.
    if (fs::symlink_status(path, ec).type() == fs::file_type::regular) files.emplace_back(path);
  }
  return files;
}

void ReportImport::ImportFolder() { ImportFolder(ctx_.config->PathFolderImportRpr); }

void ReportImport::ImportFolder(const std::string& configured) {
  const fs::path folder = ImportFolderPath(configured);
  std::error_code ec;
  // A missing folder is created but not scanned in this call; its files are taken at the next
  // call.
  if (!fs::is_directory(folder, ec)) {
    Log("Nie istnieje katalog: " + configured, log_kind::kErrorEvent);
    // create_directory makes only the last level; create_directories is tried when a parent is
    // missing too.
    if (!fs::create_directory(folder, ec)) fs::create_directories(folder, ec);
    if (fs::is_directory(folder, ec))
      Log("< CREATE FOLDER > :" + configured, log_kind::kErrorEvent);
    else
      Log("< ERROR CREATE FOLDER > :" + configured, log_kind::kErrorEvent);
    return;
  }
  using Import = void (ReportImport::*)(const fs::path&, bool);
  // Reports come first, then configurations, then vehicle logs. Each pass lists the folder again,
  // and a ? in a mask stands for one character.
  const std::pair<const char*, Import> passes[] = {
      {"????????.R??", &ReportImport::ImportReport},
      {"????????.V??", &ReportImport::ImportKonfiguracja},
      {"????????.L??", &ReportImport::ImportLogPojazdu},
  };
  for (const auto& [mask, import] : passes) {
    for (const fs::path& file : FilesOf(folder, mask)) {
      (this->*import)(file, true);
      // Called after each file so the window keeps handling its events during a long folder.
      if (processMessages) processMessages();
    }
  }
}

bool ReportImport::Allowed(const fs::path& path) const {
  const std::string name = path.filename().string();
  if (!MatchesMask(name, "*.r??") && !MatchesMask(name, "*.e??")) return false;
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::regular) return false;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  for (const fs::path& base : {ctx_.root, ImportFolderPath(ctx_.config->PathFolderImportRpr)}) {
    const fs::path realBase = fs::weakly_canonical(base, ec);
    if (!ec && Inside(real, realBase)) return true;
  }
  return false;
}

void ReportImport::ImportFiles(const std::vector<std::string>& paths) {
  for (const std::string& chosen : paths) {
    // A relative choice is taken as relative to the depot folder.
    const fs::path path = FolderPath(chosen).is_absolute() ? FolderPath(chosen) : ctx_.root / FolderPath(chosen);
    std::error_code ec;
    // A path that is gone, not even present as a dangling link, is skipped without a message. One
    // that exists but fails Allowed is refused with a message.
    if (!fs::exists(fs::symlink_status(path, ec))) continue;
    if (!Allowed(path)) {
      Report("< IMPORT REFUSED > :" + chosen, log_kind::kErrorEvent, false);
      continue;
    }
    ImportReport(path, false);
  }
}

bool ReportImport::SetAsideShort(const fs::path& path, bool automatic) {
  // The TooShort folder is made beside the file, so each folder gets its own.
  const auto moved = MoveInto(path, path.parent_path() / kShortFolder);
  if (moved)
    Report("< FILE TOO SHORT - MOVED > :" + Shown(path, ctx_.root) + " -> " + Shown(*moved, ctx_.root),
           log_kind::kErrorEvent, automatic);
  else
    Report("< FILE TOO SHORT - NOT MOVED > :" + Shown(path, ctx_.root), log_kind::kErrorEvent, automatic);
  return moved.has_value();
}

// Tells whether the archive's last-resort file already holds exactly these bytes, so that such a
// report is not also put back. A zero month or day from the file name is replaced by today's date.
// A file matches when its name is longer than the prefix plus three, begins with the prefix in any
// case, and has the same size and bytes.
bool ReportImport::FallbackWritten(uint8_t month, uint8_t day, uint16_t pojNr, const std::string& bytes) const {
  if (month == 0 || day == 0) {
    const std::tm now = LocalTime(ctx_.clock ? ctx_.clock->Now() : std::chrono::system_clock::now());
    month = static_cast<uint8_t>(now.tm_mon + 1);
    day = static_cast<uint8_t>(now.tm_mday);
  }
  // The archive's last resort is a file named like the report with the moment appended.
  const std::string prefix = ToUpperAscii(ArchiveName(month, day, pojNr, ReportKindOf(0).letter, 0).substr(1, 10));
  const fs::path folder = ctx_.root / FolderPath(ctx_.config->Raporty);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + 3 || ToUpperAscii(name.substr(0, prefix.size())) != prefix) continue;
    std::error_code sizeEc;
    // Sizes are compared first, so only files of equal size are read whole.
    if (it->file_size(sizeEc) != bytes.size() || sizeEc) continue;
    if (ReadFileBytes(it->path()) == bytes) return true;
  }
  return false;
}

// There are three outcomes: written back to the import path, kept under a free name in ImportHold
// of the depot folder, or lost. Only a loss is logged as an admin error.
void ReportImport::KeepUnstored(const fs::path& path, const std::string& bytes, fs::file_time_type time) {
  const auto kept = PutBack(path, ctx_.root / kHoldingFolder, bytes, time);
  if (!kept)
    Log("< REPORT NOT STORED - FILE LOST > :" + Shown(path, ctx_.root), log_kind::kAdminError);
  else if (*kept == path)
    Log("< REPORT NOT STORED - FILE RESTORED > :" + Shown(path, ctx_.root), log_kind::kErrorEvent);
  else
    Log("< REPORT NOT STORED - FILE KEPT > :" + Shown(*kept, ctx_.root), log_kind::kErrorEvent);
}

// The steps run in a fixed order: read the bytes and time, check the header, complete the vehicle
// number, remove the file, then store it. A file that cannot be removed is left for a later call
// and is never stored twice. Once it is removed, the bytes in memory are the only copy, so a store
// that fails goes to KeepUnstored.
void ReportImport::ImportReport(const fs::path& path, bool automatic) {
  try {
    auto bytes = ReadFileBytes(path);
    if (!bytes) throw std::runtime_error("cannot read " + path.string());
    // This overload throws on error. The time read here becomes the report's time in the archive
    // and on any copy that is put back.
    const fs::file_time_type time = fs::last_write_time(path);
    Log(Text(text::kImportingFile) + Shown(path, ctx_.root), log_kind::kEvent);
    const std::string name = path.filename().string();
    const ImportName parts = ParseImportName(name);
    auto header = ReadReportHeader(AsBytes(*bytes));
    // No readable header means the file is too short for one; it is set aside and nothing is
    // stored.
    if (!header) {
      SetAsideShort(path, automatic);
      return;
    }
    const TKonfiguracja& config = *ctx_.config;
    // With VktKztNorden set, a report carrying vehicle number 0 takes the number from its numbered
    // file name. The number is written into the bytes as well, so the stored report carries it.
    if (header->pojNr == 0 && config.VktKztNorden && parts.numbered) {
      if (!parts.number) throw std::runtime_error("no vehicle number in " + name);
      WriteReportNumber({reinterpret_cast<uint8_t*>(bytes->data()), bytes->size()}, *parts.number);
      header->pojNr = *parts.number;
    }
    sParamPojazdu record{};
    record.group = header->group;
    record.address = header->address;
    record.PojNr = header->pojNr;
    // The type is filled only when a vehicle is registered at that group and address; otherwise it
    // stays value-initialised.
    if (const TKBX3000* v = VehicleAt(fleet_, config, header->group, header->address)) record.type = v->Param().type;

    std::error_code ec;
    // fs::remove returns false both on error and when the file is already gone; in either case
    // nothing is stored.
    if (!fs::remove(path, ec)) {
      Report(Text(text::kCannotDeleteImportFile), log_kind::kEvent, automatic);
      return;
    }
    std::string stored;
    archive_.ZapiszRaport(0, parts.month, parts.day, ToSystem(time), stored, "",
                          reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), record);
    // An empty stored name alone does not count as a failure. The bytes are treated as unstored
    // only when no matching last-resort file exists either.
    if (stored.empty() && !FallbackWritten(parts.month, parts.day, record.PojNr, *bytes)) {
      KeepUnstored(path, *bytes, time);
      // For an automatic import the failure is logged only through KeepUnstored.
      if (!automatic) Report(Text(text::kImportError), log_kind::kEvent, automatic);
      return;
    }
    Log(Text(text::kImported) + name, log_kind::kEvent);
    // The vehicle's stamp is set to the import moment, and the summary compares that stamp with
    // the current time to find late reports.
    if (TKBX3000* v = SeenVehicleAt(fleet_, config, header->group, header->address)) {
      const double stamp = ToDateTime(ctx_.clock ? ctx_.clock->Now() : std::chrono::system_clock::now());
      v->EditStan([stamp](sStanPojazdu& stan) { stan.stamp = stamp; });
    }
  } catch (const std::exception&) {
    Report(Text(text::kImportError), log_kind::kEvent, automatic);
  }
}

// A numbered name is parsed as a configuration block before the file is removed, and the block is
// then applied to the seen vehicle with that number. An unnumbered file is only removed and
// logged.
void ReportImport::ImportKonfiguracja(const fs::path& path, bool automatic) {
  try {
    const auto bytes = ReadFileBytes(path);
    if (!bytes) throw std::runtime_error("cannot read " + path.string());
    const fs::file_time_type time = fs::last_write_time(path);
    Log(Text(text::kImportingFile) + Shown(path, ctx_.root), log_kind::kEvent);
    const std::string name = path.filename().string();
    const ImportName parts = ParseImportName(name);
    std::optional<sKonfigPojazdu> block;
    if (parts.numbered) {
      // A cut-off block would read as zero versions and raise every write order.
      block = ReadConfigurationFile(AsBytes(*bytes));
      if (!block) {
        SetAsideShort(path, automatic);
        return;
      }
    }
    std::error_code ec;
    if (!fs::remove(path, ec)) {
      Report(Text(text::kCannotDeleteImportFile), log_kind::kEvent, automatic);
      return;
    }
    if (parts.numbered) {
      try {
        if (!parts.number) throw std::runtime_error("'" + name.substr(3, 5) + "' is not a vehicle number");
        const TKonfiguracja& config = *ctx_.config;
        TKBX3000* v = SeenVehicleNumbered(fleet_, config, *parts.number);
        // In IrdaMode the block goes to group 0 for the vehicle's address. Otherwise it goes to
        // the vehicle's owner, and the vehicle's state records the port "EXT" and the file's local
        // time as its check date and time.
        if (config.IrdaMode()) {
          if (v && fleet_.Group(0)) fleet_.Group(0)->PrzyjmijKonfiguracje(v->Param().address, *block);
        } else if (v && v->Owner()) {
          v->Owner()->PrzyjmijKonfiguracje(v->Param().address, *block);
          const std::tm t = LocalTime(ToSystem(time));
          v->EditStan([&t](sStanPojazdu& stan) {
            // Copying 4 characters includes the terminating NUL of "EXT".
            std::copy_n("EXT", 4, stan.portName);
            stan.checkDate = DateWord(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
            stan.checkTime = TimeWord(t.tm_hour, t.tm_min, t.tm_sec);
          });
        }
      } catch (const std::exception& e) {
        Log(std::string("WYJATEK IMPORT KONFIG- Message=") + e.what(), log_kind::kErrorEvent);
      }
    }
    Log(Text(text::kImported) + name, log_kind::kEvent);
  } catch (const std::exception&) {
    Report(Text(text::kImportError), log_kind::kEvent, automatic);
  }
}

// All lines are read before the file is removed, and each line is then queued without a time.
void ReportImport::ImportLogPojazdu(const fs::path& path, bool automatic) {
  try {
    const auto lines = ReadTextLines(path);
    if (!lines) throw std::runtime_error("cannot read " + path.string());
    const std::string what = Shown(path, ctx_.root) + " (" + Text(text::kExternalLog) + ")";
    Log(Text(text::kImportingFile) + what, kVehicleLogKind);
    std::error_code ec;
    if (!fs::remove(path, ec)) {
      Report(Text(text::kCannotDeleteImportFile), kVehicleLogKind, automatic);
      return;
    }
    for (size_t i = 0; i < lines->size(); ++i) {
      // The file is gone: a line the full queue refuses would be lost for good.
      if (ctx_.log && ctx_.log->QueueNoPort((*lines)[i], kVehicleLogKind, false) < 0) {
        FlushLog();
        ctx_.log->QueueNoPort((*lines)[i], kVehicleLogKind, false);
      }
      // The queue is written when the index is 32, 64, 96 and so on. The first batch therefore
      // holds 33 lines and each later one 32.
      if (i > 0 && i % kLogLinesPerWrite == 0) FlushLog();
    }
    Log(Text(text::kImported) + what, kVehicleLogKind);
  } catch (const std::exception&) {
    Report(Text(text::kImportError), kVehicleLogKind, automatic);
  }
}

}  // namespace vkt
