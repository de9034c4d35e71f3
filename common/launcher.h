// Starting and closing the companion programs. A program is started from an argument vector,
// never through a shell. "A window titled X exists" means X's pid file is locked by a running
// program (PidFile); closing X sends SIGTERM to the pid written in that file.
// Any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vkt {

struct SpawnResult {
  pid_t pid = -1;
  int error = 0;  // errno of the failed start
  explicit operator bool() const { return pid > 0; }
};

// Starts program with args (argv[1...]) in workdir (the current folder when empty). The child
// gets none of this process's files beyond standard input, output and error, an empty signal
// mask and default signal handling. It is reaped in the background when it ends.
SpawnResult SpawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workdir = {});

struct RunResult {
  int exit_code = -1;    // the program's exit status; -1 when it did not exit normally
  bool timed_out = false;  // it was killed when the time ran out
  int error = 0;         // errno when it could not be started
  bool Ok() const { return error == 0 && !timed_out && exit_code == 0; }
};

// Runs a program hidden and waits for it; past the time limit it is killed.
RunResult RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workdir, std::chrono::milliseconds timeout);

// The program file name in the depot folder, else beside the running executable; empty when
// neither holds an executable file of that name.
std::filesystem::path FindProgram(const std::string& name, const std::filesystem::path& depot_folder);

// "<run folder>/<name>.pid" holding this process's pid under an exclusive lock while the object
// lives. Only one holder at a time: a second one does not own it (a single-instance guard).
class PidFile {
 public:
  PidFile(const std::string& name, const std::filesystem::path& run_folder);
  ~PidFile();
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;
  bool Owns() const { return fd_ >= 0; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// True while some process holds the pid file of name.
bool ProgramRunning(const std::string& name, const std::filesystem::path& run_folder);

// Asks the program holding name's pid file to close (SIGTERM). False when none runs or the
// signal could not be sent.
bool CloseProgram(const std::string& name, const std::filesystem::path& run_folder);

}  // namespace vkt
