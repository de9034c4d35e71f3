// What the report store knows of its folders without listing them for every report: the names of
// one day in a backup or temporary folder (for the sequence numbers) and the uncertain reports
// (".E") of an archive folder. Each is listed once, when first needed after the start, and then
// kept up to date by the store's own writes; a name that appears later under the exact spelling
// the store would use is still found on the disk.
// Under the report store lock.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vkt {

class ReportNameIndex {
 public:
  // True when the folder holds the file name, in any letter case. The day is the name's first
  // three characters (month letter and day).
  bool Holds(const std::filesystem::path& folder, std::string_view name);
  // The store put the name into the folder.
  void Added(const std::filesystem::path& folder, std::string_view name);

  // The uncertain reports ("*.E*") of an archive folder, sorted.
  std::vector<std::string> Uncertain(const std::filesystem::path& folder);
  // The store put a name into the archive folder, or moved or removed one there.
  void ArchiveAdded(const std::filesystem::path& folder, std::string_view name);
  void ArchiveGone(const std::filesystem::path& folder, std::string_view name);

 private:
  // Days kept at once; past it the index starts over (it is rebuilt from the folders as needed).
  static constexpr size_t kDaysKept = 256;

  std::unordered_set<std::string>& Day(const std::filesystem::path& folder, std::string_view name);
  std::set<std::string>& UncertainOf(const std::filesystem::path& folder);

  std::map<std::string, std::unordered_set<std::string>> days_;  // folder + '\n' + day -> upper names
  std::map<std::string, std::set<std::string>> uncertain_;       // folder -> names as spelt
};

}  // namespace vkt
