/*
 * Builds the depot's relative folder names and paths and looks up file names without regard to
 * case. Everything is computed from the arguments alone, except ResolveNoCase and ExistsNoCase,
 * which read the file system and report failures through error codes rather than exceptions.
 */
#include "vkt/depot/depot_tree.h"

#include <fmt/format.h>

#include <system_error>

#include "common/text.h"
#include "vkt/depot/file_kinds.h"

namespace vkt {

namespace fs = std::filesystem;

fs::path FolderPath(std::string_view configured) {
  std::string s(configured);
  for (char& c : s)
    if (c == '\\') c = '/';
  return fs::path(s);
}

// Leading separators are stripped so that sub can never become an absolute path and replace base:
// base "/d" with sub "\\Logi" gives "/d/Logi".
fs::path JoinFolder(const fs::path& base, std::string_view sub) {
  while (!sub.empty() && (sub.front() == '/' || sub.front() == '\\')) sub.remove_prefix(1);
  if (sub.empty()) return base;
  if (base.empty()) return FolderPath(sub);
  return base / FolderPath(sub);
}

std::string GroupSubFolder(int group) { return fmt::format("GROUP{:03d}", group); }

std::string GroupTestSubFolder(int group, std::string_view test) {
  return fmt::format("GROUP{:03d}/{}", group, test);
}

// pojNr 123 with test "Test" gives "Test/BUS00123"; numbers above 99999 print more than five
// digits.
std::string OwnSubFolder(unsigned pojNr, std::string_view test) { return fmt::format("{}/BUS{:05d}", test, pojNr); }

std::string SetSubFolder(uint16_t typeWord, int group, unsigned pojNr, std::string_view test) {
  // Type words 0, 3 and any unlisted value fall to the default and select the general set, whose
  // sub-folder is empty.
  switch (typeWord) {
    case 1: return std::string(test);
    case 2: return OwnSubFolder(pojNr, test);
    case 4: return GroupSubFolder(group);
    case 5: return GroupTestSubFolder(group, test);
    default: return {};
  }
}

fs::path StagingFolder(const fs::path& root, int port, int kind) {
  return root / "temp" / std::to_string(port) / std::string(FileKinds()[kind].stagingFolder);
}

fs::path ResolveNoCase(const fs::path& folder, std::string_view name) {
  fs::path exact = folder / std::string(name);
  std::error_code ec;
  // An exact hit avoids listing the folder; otherwise the first entry in directory order that
  // matches without regard to case wins, and a folder that cannot be listed gives the exact path.
  if (fs::exists(exact, ec)) return exact;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (EqualsNoCase(it->path().filename().string(), name)) return it->path();
  }
  return exact;
}

bool ExistsNoCase(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  return fs::exists(ResolveNoCase(folder, name), ec);
}

}  // namespace vkt
