// Settling the uncertain reports (".E" files) of an archive folder against a report just stored:
// duplicates are deleted, those the new report follows are restored as ordinary reports (".R"),
// and the rest are marked invalid (".F").
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/text.h"
#include "vkt/depot/depot_tree.h"
#include "vkt/depot/report_archive.h"

namespace vkt {

namespace fs = std::filesystem;

// At most 17 bytes are copied into a cleared buffer, so short data reads as zeros: data starting
// 00 05 gives sequence 5.
UncertainRecord UncertainRecordOf(const uint8_t* data, size_t length, std::chrono::system_clock::time_point time) {
  UncertainRecord r;
  uint8_t head[17] = {};
  std::memcpy(head, data, std::min(length, sizeof head));
  r.sequence = static_cast<uint16_t>(head[0] << 8 | head[1]);
  std::memcpy(r.identity, head + 6, sizeof r.identity);
  r.time = time;
  return r;
}

// The checks run in this order and the first that holds decides: another identity is none of this
// report's business, sequence 1 restores whatever the times, and the same sequence deletes before
// the times are compared. ns = 7 against an older es = 5 gives 8, restore; ns = 20, es = 5 gives
// 9, invalidate.
UncertainDecision DecideUncertain(const UncertainRecord& n, const UncertainRecord& e) {
  if (std::memcmp(n.identity, e.identity, sizeof n.identity) != 0) return {3, UncertainAction::kNone};
  if (n.sequence == 1) return {7, UncertainAction::kRestore};
  using Days = std::chrono::duration<int64_t, std::ratio<86400>>;
  const auto apart = std::chrono::duration_cast<Days>(n.time - e.time).count();
  if ((apart < 0 ? -apart : apart) / 24 > 60) return {6, UncertainAction::kInvalidate};
  const int ns = n.sequence, es = e.sequence;
  if (ns == es) return {1, UncertainAction::kDelete};
  if (e.time > n.time) return {5, UncertainAction::kInvalidate};
  if (ns == es + 1) return {2, UncertainAction::kRestore};
  if (es > ns) return {4, UncertainAction::kInvalidate};
  if (ns - es > 10) return {9, UncertainAction::kInvalidate};
  return {8, UncertainAction::kRestore};
}

void ReportArchive::ExamineUncertain(const fs::path& folder, const std::string& shownFolder,
                                     const std::string& newName, const UncertainRecord& n, unsigned pojNr) {
  std::error_code ec;
  // The new report's own name is taken out, in any case, so it is never settled against itself.
  std::vector<std::string> names = names_.Uncertain(folder);
  names.erase(std::remove_if(names.begin(), names.end(), [&](const std::string& name) { return EqualsNoCase(name, newName); }),
              names.end());
  const std::string poj = " !!! poj:" + std::to_string(pojNr);
  for (const std::string& name : names) {
    size_t at = name.find(".E");
    if (at == std::string::npos) at = name.find(".e");
    if (at == std::string::npos) continue;
    std::string fName = name, rName = name;
    // "E1500123.E05" gives "E1500123.F05" and "E1500123.R05"; only the first ".E" changes.
    fName.replace(at, 2, ".F");
    rName.replace(at, 2, ".R");
    const fs::path path = folder / name;
    UncertainRecord e;
    {
      std::ifstream in(path, std::ios::binary);
      if (!in) {
        // A file that exists but cannot be opened stays listed and is tried again by the next
        // examination.
        if (!fs::exists(path, ec)) names_.ArchiveGone(folder, name);  // removed behind the store's back
        continue;
      }
      uint8_t head[90] = {};
      in.read(reinterpret_cast<char*>(head), sizeof head);
      // The uncertain report's time is its file's modification time; a file whose time cannot be
      // read is skipped.
      const auto mtime = fs::last_write_time(path, ec);
      if (ec) continue;
      e = UncertainRecordOf(head, static_cast<size_t>(in.gcount()), std::chrono::file_clock::to_sys(mtime));
    }
    const UncertainDecision d = DecideUncertain(n, e);
    const std::string shown = shownFolder + "/" + name;
    switch (d.action) {
      case UncertainAction::kNone:
        break;
      case UncertainAction::kDelete:
        // A report that could not be removed is not reported as removed.
        if (fs::remove(path, ec)) {
          names_.ArchiveGone(folder, name);
          Log("PLIK: " + shown + " USUNIETY Z POWODU DUBLOWANIA " + "!!! poj:" + std::to_string(pojNr), 11);
        }
        break;
      case UncertainAction::kRestore:
        // A target that exists in any case blocks the rename; otherwise the comma runs the rename
        // and ec decides. On failure the file stays ".E" and listed.
        if (ExistsNoCase(folder, rName) || (fs::rename(path, folder / rName, ec), ec)) {
          Log("NIEMOZLIWE PRZYWROCENIE PLIKU: " + shown + " NA PLIK: " + shownFolder + "/" + rName + poj, 27);
        } else {
          // Only the old name leaves the index; the ".R" name is outside the mask and is not
          // added.
          names_.ArchiveGone(folder, name);
          Log("PRZYWROCENIE \\ ZMIANA PLIKU: " + shown + " NA PLIK: " + shownFolder + "/" + rName + poj, 27);
          restored_.fetch_add(1, std::memory_order_relaxed);
        }
        break;
      case UncertainAction::kInvalidate: {
        // The decision number goes into the log so the reason for an invalidation can be told
        // afterwards.
        const std::string tail = poj + " rptdecyzja:" + std::to_string(d.rptdecyzja);
        if (ExistsNoCase(folder, fName) || (fs::rename(path, folder / fName, ec), ec)) {
          Log("NIEMOZLIWA ZMIANA PLIKU: " + shown + " NA PLIK: " + shownFolder + "/" + fName + tail, 27);
        } else {
          names_.ArchiveGone(folder, name);
          Log("NIEWAZNY PLIK *.E -ZMIANA PLIKU: " + shown + " NA PLIK: " + shownFolder + "/" + fName + tail, 27);
          invalidated_.fetch_add(1, std::memory_order_relaxed);
        }
        break;
      }
    }
  }
}

}  // namespace vkt
