/*
 * Tracks the companion programs this server starts, by name, keeping each one's pid, resolved
 * program path and start count. Running counts a program as running when its pid file says so
 * through ProgramRunning, or when the process started here is still alive. Alive confirms that
 * through /proc, so a reused pid does not count. Close signals only a process that passes that
 * check. ResolveCommand and SplitCommand turn a configured command line into a program path and
 * its arguments without a shell.
 */
#include "vkt/app/companions.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace vkt {

bool CompanionPrograms::Alive(const Started& s) const {
  // A pid of zero or below means nothing was started or the spawn failed. Signal 0 only probes
  // whether the process exists, without sending anything.
  if (s.pid <= 0 || ::kill(s.pid, 0) != 0) return false;
  // The pid may have been reused by another program once ours was reaped.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(s.pid) + "/exe", ec);
  // An unreadable /proc link counts as alive. Otherwise the running executable must be the same
  // file as the one recorded in Start.
  return ec || std::filesystem::equivalent(exe, s.program, ec);
}

bool CompanionPrograms::Running(const std::string& name, const std::filesystem::path& run_folder) const {
  if (ProgramRunning(name, run_folder)) return true;
  const auto it = started_.find(name);
  return it != started_.end() && Alive(it->second);
}

SpawnResult CompanionPrograms::Start(const std::string& name, const std::filesystem::path& program,
                                     const std::vector<std::string>& args, const std::filesystem::path& workdir) {
  const SpawnResult r = SpawnProgram(program, args, workdir);
  // The entry is created on first use, and the count grows even when the spawn fails, so Starts
  // counts attempts.
  Started& s = started_[name];
  ++s.starts;
  if (r) {
    s.pid = r.pid;
    std::error_code ec;
    // The canonical path lets Alive compare files rather than spellings. The path as given is kept
    // when it cannot be resolved.
    s.program = std::filesystem::canonical(program, ec);
    if (ec) s.program = program;
  }
  return r;
}

void CompanionPrograms::Close(const std::string& name) {
  const auto it = started_.find(name);
  if (it != started_.end() && Alive(it->second)) ::kill(it->second.pid, SIGTERM);
}

int CompanionPrograms::Starts(const std::string& name) const {
  const auto it = started_.find(name);
  return it == started_.end() ? 0 : it->second.starts;
}

std::filesystem::path ResolveCommand(const std::filesystem::path& program) {
  if (program.string().find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  size_t at = 0;
  // Empty entries are skipped. For example, "/a::/b" tries "/a" and then "/b", and the break after
  // the last entry ends the walk.
  while (at <= dirs.size()) {
    const size_t end = dirs.find(':', at);
    const std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!dir.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return program;
}

std::vector<std::string> SplitCommand(const std::string& command) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < command.size()) {
    const size_t start = command.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    const size_t end = command.find_first_of(" \t", start);
    parts.push_back(command.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // The scan resumes at the blank after the word, or stops at the end of the text.
    at = end == std::string::npos ? command.size() : end;
  }
  return parts;
}

}  // namespace vkt
