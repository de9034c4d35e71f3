/*
 * Starts companion programs with posix_spawn from an argument vector and tracks single instances
 * through locked pid files. Start builds a SpawnSetup and spawns; SpawnProgram hands the child to
 * the ChildReaper singleton, which polls it until it ends, while RunAndWait polls and reaps its
 * own child under a deadline. PidFile holds an exclusive flock on "<name>.pid" while it lives;
 * ProgramRunning probes that lock with a shared one, and CloseProgram reads the pid from the
 * locked file and sends SIGTERM.
 */
#include "common/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

extern char** environ;

namespace vkt {
namespace {

// Reaps the children started by SpawnProgram so that none stays a zombie. Only their own pids
// are waited for, so RunAndWait and other code keep the exit codes of their children.
class ChildReaper {
 public:
  static ChildReaper& Instance() {
    static ChildReaper reaper;
    return reaper;
  }

  void Add(pid_t pid) {
    std::lock_guard lock(mutex_);
    children_.push_back(pid);
    // The thread starts on the first Add; notify_all wakes a Loop waiting on an empty list.
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
    changed_.notify_all();
  }

 private:
  ChildReaper() = default;

  void Loop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      std::erase_if(children_, [](pid_t pid) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        // A pid is dropped once reaped here, or on ECHILD when it is no longer a child of this
        // process.
        return r == pid || (r < 0 && errno == ECHILD);
      });
      if (children_.empty())
        changed_.wait(lock, stop, [this] { return !children_.empty(); });
      else
        changed_.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
    }
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<pid_t> children_;
  std::jthread thread_;  // declared last: stopped and joined before the rest goes
};

// Owns the attribute objects of one posix_spawn call.
class SpawnSetup {
 public:
  explicit SpawnSetup(const std::filesystem::path& workdir) {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    ok_ = posix_spawnattr_init(&attr_) == 0 && ok_;
    if (!ok_) return;
    if (!workdir.empty()) ok_ = posix_spawn_file_actions_addchdir_np(&actions_, workdir.c_str()) == 0;
    // Descriptors from 3 up are closed in the child, leaving only standard input, output and
    // error.
    ok_ = ok_ && posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Signals ignored here would stay ignored across exec, so the listed ones are reset to their
    // default action in the child.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2})
      sigaddset(&defaults, sig);
    ok_ = ok_ && posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
          posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
          posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return ok_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

SpawnResult Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& workdir) {
  SpawnSetup setup(workdir);
  if (!setup.ok()) return SpawnResult{-1, ENOMEM};
  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno; the child inherits this
  // process's environment.
  const int rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return SpawnResult{-1, rc};
  return SpawnResult{pid, 0};
}

bool IsExecutableFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::filesystem::path PidFilePath(const std::string& name, const std::filesystem::path& run_folder) {
  return run_folder / (name + ".pid");
}

}  // namespace

SpawnResult SpawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workdir) {
  const SpawnResult result = Start(program, args, workdir);
  if (result) ChildReaper::Instance().Add(result.pid);
  return result;
}

RunResult RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workdir, std::chrono::milliseconds timeout) {
  RunResult result;
  const SpawnResult started = Start(program, args, workdir);
  if (!started) {
    result.error = started.error;
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls with a doubling pause capped at 20 ms: 1, 2, 4, 8, 16, 20, 20 ms.
  auto pause = std::chrono::milliseconds(1);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(started.pid, &status, WNOHANG);
    if (r == started.pid) break;
    // A waitpid error other than EINTR returns with exit_code -1 and error 0.
    if (r < 0 && errno != EINTR) return result;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(started.pid, SIGKILL);
      // The killed child is reaped with a blocking wait so it does not stay a zombie; exit_code
      // stays -1.
      while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.timed_out = true;
      return result;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  // A child ended by a signal leaves exit_code at -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

std::filesystem::path FindProgram(const std::string& name, const std::filesystem::path& depot_folder) {
  if (IsExecutableFile(depot_folder / name)) return depot_folder / name;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && IsExecutableFile(self.parent_path() / name)) return self.parent_path() / name;
  return {};
}

PidFile::PidFile(const std::string& name, const std::filesystem::path& run_folder)
    : path_(PidFilePath(name, run_folder)) {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // LOCK_NB makes a second holder fail at once instead of waiting; its descriptor is closed and
  // Owns stays false.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  const std::string text = std::to_string(::getpid()) + "\n";
  // Truncating first clears a longer pid left by an earlier holder; a failed write gives up the
  // lock by closing.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

PidFile::~PidFile() {
  if (fd_ < 0) return;
  // The file stays: removing it could let a second holder lock a new file while a third still
  // waits on the old one. An empty unlocked file means "not running".
  if (::ftruncate(fd_, 0) != 0) {
  }
  ::close(fd_);
}

bool ProgramRunning(const std::string& name, const std::filesystem::path& run_folder) {
  const int fd = ::open(PidFilePath(name, run_folder).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The shared lock is refused with EWOULDBLOCK only while an exclusive lock is held; a granted
  // lock or any other error means not running.
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also drops our own shared lock
  return locked;
}

bool CloseProgram(const std::string& name, const std::filesystem::path& run_folder) {
  if (!ProgramRunning(name, run_folder)) return false;
  const int fd = ::open(PidFilePath(name, run_folder).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  // An empty file, as an ended holder leaves it, gives false.
  if (n <= 0) return false;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  // strtol stops at the newline; 0 and 1 are refused, since kill with 0 signals the whole process
  // group, and so is this process's own pid.
  if (end == text || pid <= 1 || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

}  // namespace vkt
