// binreport PATH [ignored...]: writes PATH's configuration page (".html") and value line (".cfg")
// beside it. Without a path, or when PATH does not exist, it does nothing (binreport --help).
#include <chrono>
#include <iostream>
#include <variant>

#include "binreport/command_line.h"
#include "binreport/record_files.h"

int main(int argc, char** argv) {
  const vkt::BinreportCommandLine line = vkt::ParseBinreportCommandLine(argc, argv);
  if (line.exit) return *line.exit;
  if (line.path.empty()) return 0;
  const auto result = vkt::ConvertConfigRecordFile(line.path, std::chrono::system_clock::now());
  if (const auto* error = std::get_if<vkt::ConvertError>(&result)) {
    std::cerr << "binreport: " << error->message << '\n';
    return 1;
  }
  return 0;
}
