// Local file and folder search with the platform's wildcard masks.
// Any thread (no state).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vkt {

// True when name matches mask, compared without regard to ASCII case. '*' matches any run of
// characters and '?' one character, with the platform's rules for names and extensions: "*.*"
// matches every name (also one without a dot), a '?' before the extension or at the end may match
// nothing ("????????.R??" matches "12.R1"), and "*." matches names without an extension.
bool MatchesMask(std::string_view name, std::string_view mask);

// Files matching mask in folder and, with depth -1, in all its subfolders (0: the folder only).
// Paths are folder + "/" + name, appended in the order the file system lists them; clear empties
// list first. A folder that cannot be read adds nothing.
void FindFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& list,
               bool clear, int depth);

// Subfolders of folder matching mask and, with depth -1, theirs (searched with the same mask); a
// folder comes before its own subfolders. Names beginning with "." are never listed or entered.
void FindDirs(const std::string& folder, const std::string& mask, std::vector<std::string>& list,
              bool clear, int depth);

}  // namespace vkt
