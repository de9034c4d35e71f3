/*
 * Matches file names against DOS-style masks and lists folders and files beneath a folder.
 * MatchesMask runs MaskMatcher, a memoized recursion over mask and name positions where ASCII
 * letters compare without case, '?' takes one UTF-8 character and '*' any run. FindDirs walks
 * subfolders depth-first, skipping dot-named ones and folders already on the current path;
 * FindFiles gathers folders with it, then lists matching non-folder entries in each.
 */
#include "common/find.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace vkt {
namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 character starting at name[i], so that '?' stands for one character.
size_t CharLength(std::string_view name, size_t i) {
  // The character is the byte at i plus the continuation bytes (10xxxxxx) that follow it.
  size_t n = 1;
  while (i + n < name.size() && (static_cast<unsigned char>(name[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

class MaskMatcher {
 public:
  MaskMatcher(std::string_view name, std::string_view mask)
      : name_(name), mask_(mask), last_dot_(name.rfind('.')),
        memo_((mask.size() + 1) * (name.size() + 1), kUnknown) {}

  bool Match(size_t mi, size_t ni) {
    // Each (mi, ni) pair is computed once, so even masks with many stars cost at most
    // (mask+1)*(name+1) cells.
    signed char& seen = memo_[mi * (name_.size() + 1) + ni];
    if (seen == kUnknown) seen = Compute(mi, ni) ? 1 : 0;
    return seen == 1;
  }

 private:
  static constexpr signed char kUnknown = -1;

  bool OnlyWildcardsFrom(size_t mi) const {
    return mask_.find_first_not_of("?*", mi) == std::string_view::npos;
  }

  bool Compute(size_t mi, size_t ni) {
    const bool at_end = ni == name_.size();
    if (mi == mask_.size()) return at_end;
    const char c = mask_[mi];
    if (c == '*') {
      // "*." runs up to the last dot of the name: the rest of the mask matches the extension.
      const bool before_dot = mi + 1 < mask_.size() && mask_[mi + 1] == '.';
      // Before '.', a star may stop only at the name's last dot, or anywhere when there is none:
      // mask *.txt on a.b.txt lets the star take a.b.
      const bool may_stop = !before_dot || last_dot_ == std::string_view::npos || ni == last_dot_;
      if (may_stop && Match(mi + 1, ni)) return true;
      // With a '.' next, the star never moves past the last dot.
      if (at_end || (before_dot && ni == last_dot_)) return false;
      return Match(mi, ni + CharLength(name_, ni));
    }
    if (c == '?') {
      if (at_end || name_[ni] == '.') return Match(mi + 1, ni);
      return Match(mi + 1, ni + CharLength(name_, ni));
    }
    if (c == '.') {
      if (!at_end && name_[ni] == '.') return Match(mi + 1, ni + 1);
      // A name without an extension still matches "name.*" and "name.??".
      return at_end && OnlyWildcardsFrom(mi + 1) && Match(mi + 1, ni);
    }
    return !at_end && Fold(name_[ni]) == Fold(c) && Match(mi + 1, ni + 1);
  }

  std::string_view name_;
  std::string_view mask_;
  size_t last_dot_;
  std::vector<signed char> memo_;
};

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

struct Listed {
  std::string name;
  bool is_dir;
};

// The entries of a folder in listing order; nothing when it cannot be read.
std::vector<Listed> ListFolder(const std::string& folder) {
  std::vector<Listed> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // A failed type query leaves is_dir false, so the entry is treated as a file.
    out.push_back(Listed{it->path().filename().string(), it->is_directory(type_ec)});
  }
  return out;
}

using FolderId = std::pair<dev_t, ino_t>;

// Symbolic links may close a loop; a folder already on the way down is not entered again.
void SearchDirs(const std::string& folder, const std::string& mask, std::vector<std::string>& list,
                int depth, std::vector<FolderId>& way) {
  struct stat st {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return;
  const FolderId id{st.st_dev, st.st_ino};
  for (const auto& seen : way)
    if (seen == id) return;
  way.push_back(id);
  for (const auto& entry : ListFolder(folder)) {
    // Folders whose names start with a dot are neither listed nor entered.
    if (!entry.is_dir || entry.name.empty() || entry.name[0] == '.') continue;
    if (!MatchesMask(entry.name, mask)) continue;
    const std::string path = Join(folder, entry.name);
    list.push_back(path);
    // A negative depth never reaches zero and so sets no limit; otherwise each level down spends
    // one.
    if (depth != 0) SearchDirs(path, mask, list, depth < 0 ? depth : depth - 1, way);
  }
  // Popping on the way up lets a folder be reached again along another branch; only a loop on one
  // path is cut.
  way.pop_back();
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  return MaskMatcher(name, mask).Match(0, 0);
}

void FindDirs(const std::string& folder, const std::string& mask, std::vector<std::string>& list,
              bool clear, int depth) {
  if (clear) list.clear();
  std::vector<FolderId> way;
  SearchDirs(folder, mask, list, depth, way);
}

void FindFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& list,
               bool clear, int depth) {
  std::vector<std::string> folders{folder};
  // The mask *.* takes every folder, even one without an extension, since '.' may meet the name's
  // end.
  if (depth != 0) FindDirs(folder, "*.*", folders, false, depth);
  if (clear) list.clear();
  for (const auto& dir : folders)
    for (const auto& entry : ListFolder(dir))
      if (!entry.is_dir && MatchesMask(entry.name, mask)) list.push_back(Join(dir, entry.name));
}

}  // namespace vkt
