// Feeds arbitrary bytes to the INI reader as a file, reads every key, writes one back and checks
// that writing the file and reading it again keeps every value.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/ini.h"
#include "common/text.h"

namespace {

std::filesystem::path ScratchFile() {
  // Memory-backed when possible: every write is flushed to disk, which would slow the run.
  const std::filesystem::path dir =
      std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  static const std::filesystem::path path = dir / ("fuzz_ini_" + std::to_string(::getpid()) + ".ini");
  static const bool cleanup = std::atexit([] {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }) == 0;
  (void)cleanup;
  return path;
}

using Values = std::vector<std::pair<std::string, std::string>>;

Values AllValues(const vkt::TIniFile& ini) {
  Values values;
  for (const auto& section : ini.ReadSections())
    for (const auto& key : ini.ReadSection(section))
      values.emplace_back(section + "|" + key, ini.ReadString(section, key, "\x01missing"));
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = ScratchFile();
  if (!vkt::WriteFileAtomic(path, std::string(reinterpret_cast<const char*>(data), size))) return 0;
  vkt::TIniFile ini(path);
  const Values before = AllValues(ini);
  ini.ReadInteger("Main", "NrVKT", 1);
  ini.ReadBool("IrDA", "Enable", false);
  ini.ReadString("Paths", "Logi", "Logi");

  if (!ini.UpdateFile()) return 0;
  vkt::TIniFile again(path);
  if (AllValues(again) != before) std::abort();  // the file no longer says what it said

  if (!again.WriteString("Fuzz", "Key", "wartość 1")) return 0;
  vkt::TIniFile third(path);
  if (third.ReadString("fuzz", "KEY", "") != "wartość 1") std::abort();
  return 0;
}
