// The console page's files (www/), built into the program so that it serves them wherever it is
// installed.
// Any thread.
#pragma once

#include <string_view>

namespace vkt {

struct ConsoleFile {
  std::string_view name;
  std::string_view content;
  std::string_view type;  // MIME type
};

// The file of that name ("index.html", "busik1.svg"), or nullptr.
const ConsoleFile* FindConsoleFile(std::string_view name);

}  // namespace vkt
