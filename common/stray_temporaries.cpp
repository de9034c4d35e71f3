/*
 * Lists the folder first and removes afterwards, so the removals do not disturb the directory
 * iteration. A file is taken only when it is a regular file and not a symlink, and its name is a
 * final name matching the mask followed by the suffix.
 */
#include "common/stray_temporaries.h"

#include <system_error>
#include <vector>

#include "common/find.h"
#include "common/flush_folder.h"

namespace vkt {

std::filesystem::path TemporaryNameOf(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

int RemoveStrayTemporaries(const std::filesystem::path& folder, std::string_view finalMask) {
  constexpr std::string_view kSuffix = ".tmp";
  std::vector<std::filesystem::path> stray;
  std::error_code ec;
  // A listing error ends the scan quietly, and the files found before it are still removed.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A file named just ".tmp" has no final name and is skipped; "log.txt.tmp" is tested against
    // the mask as "log.txt".
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
    if (!MatchesMask(std::string_view(name).substr(0, name.size() - kSuffix.size()), finalMask)) continue;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) stray.push_back(it->path());
  }
  int removed = 0;
  // A failed removal is not counted and does not stop the others.
  for (const auto& path : stray) removed += std::filesystem::remove(path, ec) ? 1 : 0;
  if (removed > 0) FlushFolder(folder);
  return removed;
}

}  // namespace vkt
