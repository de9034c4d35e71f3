/*
 * Loads the numbered texts of one language file into a TJezyk; LanguageTables keeps one loaded
 * TJezyk for each code that LanguageCodes finds in the folder, with the codes in sorted order, for
 * lookups by Find.
 */
#include "vkt/core/jezyk.h"

#include <algorithm>

#include "common/find.h"
#include "common/ini.h"

namespace vkt {

namespace {
// The code becomes part of a file name: it must not lead anywhere else.
bool IsPlainCode(const std::string& code) {
  return !code.empty() && code.find('/') == std::string::npos && code.find('\\') == std::string::npos &&
         code.find('\0') == std::string::npos && code != "." && code != "..";
}
}  // namespace

void TJezyk::Load(const std::string& code, const std::filesystem::path& folder) {
  texts_.clear();
  if (!IsPlainCode(code)) return;
  TIniFile file(folder / ("VKT-" + code + ".lng"));
  // Keys run from 1 upward and stop at the first missing one, so key 1 becomes text 0 and a gap
  // ends the table.
  for (int key = 1;; ++key) {
    std::string value = file.ReadString("VKT", std::to_string(key), "<empty>");
    if (value == "<empty>") break;
    texts_.push_back(std::move(value));
  }
}

std::string TJezyk::Text(int n) const {
  if (n >= 0 && n < Count()) return texts_[static_cast<size_t>(n)];
  // An out-of-range n is shown by its key number: n = 4 gives "<Text 5>".
  return "<Text " + std::to_string(n + 1) + ">";
}

std::vector<std::string> LanguageCodes(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  FindFiles(folder.string(), "VKT-*.lng", files, true, 0);
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(std::filesystem::path(file).filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> codes;
  for (const auto& name : names)
    if (name.size() >= 8) codes.push_back(name.substr(4, name.size() - 8));
  return codes;
}

void LanguageTables::Load(const std::filesystem::path& folder) {
  codes_ = LanguageCodes(folder);
  tables_.clear();
  for (const std::string& code : codes_) tables_[code].Load(code, folder);
}

const TJezyk* LanguageTables::Find(const std::string& code) const {
  const auto it = tables_.find(code);
  return it == tables_.end() ? nullptr : &it->second;
}

}  // namespace vkt
