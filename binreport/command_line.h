// binreport's command line: the record's path first, anything after it ignored (the server
// appends its language code), --help and --version.
// Main thread only (getopt keeps global state).
#pragma once

#include <optional>
#include <string>

namespace vkt {

struct BinreportCommandLine {
  std::optional<int> exit;  // set when the command line was answered (help, version, usage)
  std::string path;         // empty: no argument, nothing to do
};

// Parses argv; prints help, version or a usage error itself and sets `exit` then.
BinreportCommandLine ParseBinreportCommandLine(int argc, char** argv);

}  // namespace vkt
