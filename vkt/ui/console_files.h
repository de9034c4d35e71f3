// The console page's files (www/), built into the program so that it serves them wherever it is
// installed.
// Any thread.
#pragma once

#include <string_view>

#include "common/embedded_file.h"

namespace vkt {

// The file of that name ("index.html", "busik1.svg"), or nullptr.
const EmbeddedFile* FindConsoleFile(std::string_view name);

}  // namespace vkt
