// The companion programs the server keeps running (the synchroniser, the line display gateway)
// and the commands it runs: a program counts as running while it holds its pid file or while
// the process this server started for it is alive.
// Main thread only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/launcher.h"

namespace vkt {

inline constexpr const char* kSynchroniser = "vkt_file";
inline constexpr const char* kMatrixLink = "MatrixLink";

class CompanionPrograms {
 public:
  // run_folder: where the programs keep their pid files (the depot folder).
  bool Running(const std::string& name, const std::filesystem::path& run_folder) const;
  SpawnResult Start(const std::string& name, const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workdir);
  // SIGTERM to the process this server started under that name, if it still runs.
  void Close(const std::string& name);
  int Starts(const std::string& name) const;

 private:
  struct Started {
    pid_t pid = -1;
    std::filesystem::path program;
    int starts = 0;
  };
  bool Alive(const Started& s) const;
  std::map<std::string, Started> started_;
};

// A program path as given when it holds a "/", else the first executable of that name on PATH
// (the name itself when none is found).
std::filesystem::path ResolveCommand(const std::filesystem::path& program);

// A command line split at blanks into the program and its arguments (no shell, no quoting).
std::vector<std::string> SplitCommand(const std::string& command);

}  // namespace vkt
