/*
 * Caches, per folder, the upper-cased file names of one day (a name's first three characters) and
 * the "*.E*" names of archive folders. Each folder is listed on first use and then kept current by
 * Added, ArchiveAdded and ArchiveGone. Holds checks the cache first and falls back to the disk
 * only for the exact spelling asked for, caching a hit.
 */
#include "vkt/depot/report_name_index.h"

#include <system_error>

#include "common/find.h"
#include "common/text.h"

namespace vkt {

namespace fs = std::filesystem;

namespace {

constexpr size_t kDayLength = 3;  // month letter and two-digit day
constexpr std::string_view kUncertainMask = "*.E*";

// "E1500123.r00" gives "E15"; a name shorter than three characters gives the whole name
// upper-cased.
std::string DayOf(std::string_view name) { return ToUpperAscii(name.substr(0, kDayLength)); }

}  // namespace

std::unordered_set<std::string>& ReportNameIndex::Day(const fs::path& folder, std::string_view name) {
  const std::string day = DayOf(name);
  // The newline keeps the same day in two folders apart, so "E15" of a backup folder never answers
  // for a temporary folder.
  const std::string key = folder.string() + '\n' + day;
  auto it = days_.find(key);
  if (it != days_.end()) return it->second;
  // The whole index goes at once, not just the oldest day; each day is listed again when next
  // asked for.
  if (days_.size() >= kDaysKept) days_.clear();
  std::unordered_set<std::string>& names = days_[key];
  std::error_code ec;
  for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
    std::string upper = ToUpperAscii(entry->path().filename().string());
    // Both sides are upper case, so "e1500123.R00" counts for day "E15"; names of other days are
    // not kept.
    if (upper.compare(0, kDayLength, day) == 0) names.insert(std::move(upper));
  }
  return names;
}

bool ReportNameIndex::Holds(const fs::path& folder, std::string_view name) {
  std::unordered_set<std::string>& names = Day(folder, name);
  std::string upper = ToUpperAscii(name);
  if (names.count(upper)) return true;
  std::error_code ec;
  // Only the exact spelling is tried on disk, so a name added outside the store in another case
  // stays unknown until the day is listed again.
  if (!fs::exists(folder / name, ec)) return false;
  names.insert(std::move(upper));
  return true;
}

void ReportNameIndex::Added(const fs::path& folder, std::string_view name) {
  Day(folder, name).insert(ToUpperAscii(name));
}

std::set<std::string>& ReportNameIndex::UncertainOf(const fs::path& folder) {
  const std::string key = folder.string();
  auto it = uncertain_.find(key);
  if (it != uncertain_.end()) return it->second;
  // Keyed by folder alone and kept as spelt, not upper-cased, because ExamineUncertain builds
  // paths from these names.
  std::set<std::string>& names = uncertain_[key];
  std::error_code ec;
  for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
    std::string name = entry->path().filename().string();
    if (MatchesMask(name, kUncertainMask) && entry->is_regular_file(ec)) names.insert(std::move(name));
  }
  return names;
}

std::vector<std::string> ReportNameIndex::Uncertain(const fs::path& folder) {
  const std::set<std::string>& names = UncertainOf(folder);
  // A copy, so the caller can go through it while ArchiveGone edits the set.
  return {names.begin(), names.end()};
}

void ReportNameIndex::ArchiveAdded(const fs::path& folder, std::string_view name) {
  // Not listed yet: the listing will find it.
  auto it = uncertain_.find(folder.string());
  // A folder not listed yet is left alone: its first listing will find the name. Names outside the
  // mask are never kept here.
  if (it != uncertain_.end() && MatchesMask(name, kUncertainMask)) it->second.emplace(name);
}

void ReportNameIndex::ArchiveGone(const fs::path& folder, std::string_view name) {
  auto it = uncertain_.find(folder.string());
  // Erases by exact spelling, as the names were listed.
  if (it != uncertain_.end()) it->second.erase(std::string(name));
}

}  // namespace vkt
