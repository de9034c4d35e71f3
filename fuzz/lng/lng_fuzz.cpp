// Language files come from the depot folder: any bytes must load without harm.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "vkt/core/jezyk.h"

namespace {
// Creates one scratch folder per process on first use with mkdtemp, which fills in the XXXXXX of
// pattern in place. If mkdtemp fails, /tmp is used instead. Every run in the process then writes
// to the same path.
const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-lng-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()) ? pattern : "/tmp");
  }();
  return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    // The inner scope closes the stream, so the fuzz bytes are flushed to the file before Load
    // reads the folder.
    std::ofstream out(Folder() / "VKT-f.lng", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  vkt::TJezyk table;
  table.Load("f", Folder());
  // n runs from -1 through Count(), one past each end, so Text is also asked for indices outside
  // the table. For any n at or past Count() the text must be the placeholder "<Text n+1>": n = 3
  // on a three-entry table must give "<Text 4>", or the run traps.
  for (int n = -1; n <= table.Count(); ++n) {
    const std::string text = table.Text(n);
    if (n >= table.Count() && text != "<Text " + std::to_string(n + 1) + ">") __builtin_trap();
  }
  return 0;
}
