// The list index of the MP3 and MOTE folders: an index file naming every listed file with its
// time, regenerated with a staged copy of the whole folder whenever the listing changes.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <system_error>

#include "common/find.h"
#include "common/text.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/depot/depot_tree.h"
#include "vkt/depot/pliki.h"

namespace vkt {

namespace fs = std::filesystem;

namespace {

struct ListedFile {
  std::string name;
  fs::path path;
};

std::time_t FileTimeT(const fs::path& path) {
  std::error_code ec;
  const auto ft = fs::last_write_time(path, ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(ft);
  return std::chrono::system_clock::to_time_t(sys);
}

// "YYYY-MM-DD HH:NN:SS" in local time, down to an even second as the vehicles keep it.
std::string ListStamp(std::time_t t) {
  const std::tm tm = LocalTime(t);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec & ~1);
}

void RemoveMatching(const fs::path& folder, const std::string& name, std::string_view fileMask,
                    std::string_view listMask, bool& ok) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (EqualsNoCase(entry, name) || MatchesMask(entry, fileMask) || (!listMask.empty() && MatchesMask(entry, listMask)))
      doomed.push_back(it->path());
  }
  for (const fs::path& p : doomed) {
    if (!fs::remove(p, ec) || ec) ok = false;
  }
}

}  // namespace

void TPliki::GenerateListIndex(int kind, std::string_view sub) {
  const FileKind& fk = FileKinds()[kind];
  const fs::path source = JoinFolder(SourceFolder(kind), sub);
  const std::string listMask = ListMask(kind);
  std::error_code ec;
  if (listMask.empty() || !fs::is_directory(source, ec)) return;

  // An index never lists index files: where the two masks overlap it would list itself and
  // grow by one entry at every refresh.
  std::vector<ListedFile> files;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!MatchesMask(name, listMask) || MatchesMask(name, fk.fileMask) || !it->is_regular_file(ec)) continue;
    files.push_back({std::move(name), it->path()});
  }
  std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; });
  std::vector<std::string> listing;
  listing.reserve(files.size());
  std::time_t latest = 0;
  for (const ListedFile& f : files) {
    const std::time_t t = FileTimeT(f.path);
    latest = std::max(latest, t);
    listing.push_back(Cp1250ToUtf8(f.name) + "=" + ListStamp(t));
  }

  const fs::path staging = StagingFor(kind, sub);
  const ScanOutcome index = Scan(kind, std::string(), SourceFolder(kind), sub);
  bool changed;
  if (index.file.name.empty()) {
    changed = !listing.empty();
  } else {
    const auto indexLines = ReadTextLines(ResolveNoCase(source, index.file.name));
    const auto stagedLines = ReadTextLines(ResolveNoCase(staging, index.file.name));
    const std::vector<std::string> none;
    changed = listing != (indexLines ? *indexLines : none) || listing != (stagedLines ? *stagedLines : none);
  }
  if (!changed) return;

  // An emptied folder gets an index newer than the one it replaces.
  if (files.empty()) latest = std::chrono::system_clock::to_time_t(Now());
  const std::tm when = LocalTime(latest);
  const std::string name = ToUpperAscii(fmt::format("{}{:02d}{:02d}{:02d}.{:02d}{}", fk.prefix, when.tm_year % 100,
                                                    when.tm_mon + 1, when.tm_mday, when.tm_hour, fk.bankDigit));
  bool ok = true;
  RemoveMatching(staging, name, fk.fileMask, listMask, ok);
  fs::create_directories(staging, ec);
  if (!fs::is_directory(staging, ec)) ok = false;
  int copied = 0;
  for (const ListedFile& f : files) {
    if (!ok) break;
    if (!fs::copy_file(f.path, staging / f.name, fs::copy_options::none, ec) || ec) ok = false;
    // Gives the disk back to the other ports now and then during a large copy.
    if (++copied % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ok) return;
  const std::string text = ToCp1250Lines(listing);
  if (WriteFileAtomic(staging / name, text)) WriteFileAtomic(source / name, text);
}

}  // namespace vkt
