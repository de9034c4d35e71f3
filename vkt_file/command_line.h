// The synchroniser's command line: "-s" and "-h" as the depot server passes them, --depot DIR,
// --help and --version.
// Main thread only (getopt keeps global state).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vkt {

struct SyncCommandLine {
  std::optional<int> exit;      // set when the command line was answered (help, version, usage)
  std::filesystem::path depot;  // --depot; empty: the current folder
  // The window's arguments, "-s" (start at once) and "-h" (open no page), as it examines them.
  std::vector<std::string> windowArgs;
};

// Parses argv; prints help, version or a usage error itself and sets `exit` then.
SyncCommandLine ParseSyncCommandLine(int argc, char** argv);

}  // namespace vkt
