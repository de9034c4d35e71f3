// What the synchroniser's benchmarks share: a measured run in a child process (wall time and peak
// memory of its own), the copy thread over one section, another program run, and test trees.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "vkt_file/copythread.h"

namespace vkt::bench {

namespace fs = std::filesystem;

struct Measure {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
};

// Runs work in a child process so that its peak memory is its own. Nothing is left unwritten on
// the disk when it starts: vkt_file flushes the whole file system once a batch, and would pay for
// what the cases before it wrote.
inline Measure InChild(const std::function<bool()>& work) {
  std::fflush(stdout);  // or the child's standard output would print it again
  ::sync();
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_kb = usage.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

// The fastest of BENCH_REPEAT runs (default 1), each after reset: on a shared machine the other
// runs only measure the neighbours.
inline Measure BestOf(const std::function<void()>& reset, const std::function<Measure()>& run) {
  const char* env = std::getenv("BENCH_REPEAT");
  const int repeat = env ? std::max(1, std::atoi(env)) : 1;
  Measure best;
  for (int i = 0; i < repeat; ++i) {
    reset();
    Measure m = run();
    if (i == 0 || (m.ok && m.seconds < best.seconds)) best = m;
  }
  return best;
}

// One run of the copy thread over one section, without the operator pauses.
inline Measure VktSync(const std::string& src, const std::string& dst, int transfers = 4) {
  return InChild([&] {
    vkt::TSyncSettings s;
    vkt::TSyncSection section;
    section.SrcDir = src;
    section.SrcMask = "*";
    section.DstDir = dst;
    section.SyncDir = "NONE";
    section.SearchSubDirs = true;
    s.Sections = {section};
    s.Transfers = transfers;
    bool failed = false;
    vkt::TCopyThread::Callbacks cb;
    cb.OnLog = [&](const std::string& line) {
      if (line.rfind("Saved file", 0) != 0 && line.find("...") == std::string::npos) {
        failed = true;
        std::fprintf(stderr, "%s\n", line.c_str());
      }
    };
    vkt::TCopyThread thread(s, false, cb, vkt::TCopyThread::Options{false, 60});
    thread.Execute();
    return !failed;
  });
}

// Another program, its output out of sight; ok when it exits 0.
inline Measure Program(std::vector<std::string> argv) {
  return InChild([&] {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (!freopen("/dev/null", "w", stdout)) _exit(126);
      execvp(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  });
}

// files of size bytes spread over folders, each file's content its own.
inline void MakeTree(const fs::path& root, int files, size_t size, int folders) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + 7) % 251);
  for (int f = 0; f < files; ++f) {
    fs::path dir = root / ("d" + std::to_string(f % folders));
    fs::create_directories(dir);
    content[0] = static_cast<char>(f);
    std::ofstream(dir / ("file" + std::to_string(f) + ".bin"), std::ios::binary) << content;
  }
}

inline void PrintHeader() { std::printf("  %-26s %10s %10s %12s\n", "", "seconds", "ratio", "peak RSS MB"); }

// ratio: vkt_file's time over this one's.
inline void PrintRow(const char* name, const Measure& m, double vkt_seconds) {
  std::printf("  %-26s %10.3f %10.2f %12.1f%s\n", name, m.seconds, vkt_seconds / m.seconds, m.peak_kb / 1024.0,
              m.ok ? "" : "  (FAILED)");
}

}  // namespace vkt::bench
