// `vkt --check`: the depot's settings and vehicle register read as the server would read them
// at start, without changing a file, and what the server would open with them.
// Main thread only.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vkt {

struct DepotCheck {
  std::vector<std::string> lines;     // what the server would open, one item a line
  std::vector<std::string> problems;  // what keeps it from working as configured
};

// version: the running program's version (it decides whether the settings backup is restored).
DepotCheck CheckDepot(const std::filesystem::path& depot, const std::string& version);

// Prints the lines, then the problems; 0 without problems, 1 with.
int PrintDepotCheck(const DepotCheck& check, std::FILE* out);

}  // namespace vkt
