// The language table: numbered operator texts read at start-up from "lng/VKT-<code>.lng".
// Load: main thread at start-up. Text: any thread (the table does not change after loading).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vkt {

class TJezyk {
 public:
  // Reads "<folder>/VKT-<code>.lng"; a missing file, or a code that is not a plain name, gives
  // an empty table.
  void Load(const std::string& code, const std::filesystem::path& folder = "lng");
  // Language text n (0 … 255), or "<Text n+1>" when the table has no such text.
  std::string Text(int n) const;
  int Count() const { return static_cast<int>(texts_.size()); }

 private:
  std::vector<std::string> texts_;
};

// The language codes offered in the language menu: the files "VKT-*.lng" of the folder, sorted by
// name, without "VKT-" and ".lng".
std::vector<std::string> LanguageCodes(const std::filesystem::path& folder = "lng");

// Every table of the language menu, so that each console viewer can read the window in a language
// of its own while the server logs in the one it started with. The tables are small.
// Load: main thread at start-up. The rest: any thread (nothing changes after loading).
class LanguageTables {
 public:
  // Loads the table of every code LanguageCodes finds in the folder.
  void Load(const std::filesystem::path& folder = "lng");
  // The table of a loaded code; none for another.
  const TJezyk* Find(const std::string& code) const;
  // The loaded codes, sorted as the language menu lists them.
  const std::vector<std::string>& Codes() const { return codes_; }

 private:
  std::vector<std::string> codes_;
  std::map<std::string, TJezyk> tables_;
};

}  // namespace vkt
