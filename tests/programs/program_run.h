// Runs a built program in a given folder with its output captured, and lists a folder's
// contents so that a test can tell the program left it as it was.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/temp_folder.h"

namespace vkt::testing {

struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The captures live in a folder of their own, so the working folder sees nothing of them.
inline ProgramRun RunProgram(const std::filesystem::path& cwd, std::vector<std::string> args) {
  TempFolder captures;
  const std::filesystem::path out = captures.path() / "out", err = captures.path() / "err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
}

// Every entry under folder with its bytes (files) and modification time.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = std::filesystem::relative(e.path(), folder).string();
    std::string value = std::to_string(e.last_write_time().time_since_epoch().count());
    if (e.is_regular_file()) value += ":" + Slurp(e.path());
    entries[name] = value;
  }
  return entries;
}

}  // namespace vkt::testing
