// The depot server's command line and the rule that keeps it from making a depot of a folder
// that holds other things.
// Main thread only (getopt keeps global state).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vkt {

struct VktCommandLine {
  std::optional<int> exit;       // set when the command line was answered (help, version, usage)
  std::filesystem::path depot;   // --depot; empty: the current folder
  bool check = false;            // --check
  bool init = false;             // --init
  bool setMasterPassword = false;  // --set-master-password: asks on the terminal, then ends
  bool newApiKey = false;          // --new-api-key: prints a new key once, then ends
};

// Parses argv; prints help, version or a usage error itself and sets `exit` then.
VktCommandLine ParseVktCommandLine(int argc, char** argv);

// Why vkt must not start in `folder`, or nothing: a folder that holds no vkt.ini and is not
// empty becomes a depot only with --init (its start creates a dozen folders there).
std::optional<std::string> RefuseAsDepot(const std::filesystem::path& folder, bool init);

}  // namespace vkt
