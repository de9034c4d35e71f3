// Local-to-local sync by the copy thread against rsync on the same trees, side by side:
// (a) 2,000 files of 4 KB, (b) 20 files of 20 MB; each once with everything to copy and once
// with nothing to do; peak memory of each side. The copy thread runs without its operator pauses
// (their fixed cost per run is printed apart). Trees go under $BENCH_DIR or the temp folder.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "vkt_file/copythread.h"

namespace fs = std::filesystem;

namespace {

struct Measure {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
};

// Runs work in a child process so that its peak memory is its own.
Measure InChild(const std::function<bool()>& work) {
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

Measure VktSync(const fs::path& src, const fs::path& dst) {
  return InChild([&] {
    vkt::TSyncSettings s;
    vkt::TSyncSection section;
    section.SrcDir = src.string();
    section.SrcMask = "*";
    section.DstDir = dst.string();
    section.SyncDir = "NONE";
    section.SearchSubDirs = true;
    s.Sections = {section};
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

Measure Rsync(const fs::path& src, const fs::path& dst, bool fsync) {
  return InChild([&] {
    std::string from = src.string() + "/";
    std::string to = dst.string();
    std::vector<const char*> argv = {"rsync", "-a"};
    if (fsync) argv.push_back("--fsync");
    argv.push_back(from.c_str());
    argv.push_back(to.c_str());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      execvp("rsync", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  });
}

void MakeTree(const fs::path& root, int files, size_t size, int folders) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + 7) % 251);
  for (int f = 0; f < files; ++f) {
    fs::path dir = root / ("d" + std::to_string(f % folders));
    fs::create_directories(dir);
    content[0] = static_cast<char>(f);
    std::ofstream(dir / ("file" + std::to_string(f) + ".bin"), std::ios::binary) << content;
  }
}

void Case(const char* name, const fs::path& base, int files, size_t size, int folders) {
  const fs::path src = base / "src", vkt = base / "dst_vkt", rs = base / "dst_rsync", rsf = base / "dst_rsync_fsync";
  fs::remove_all(base);
  MakeTree(src, files, size, folders);
  std::printf("\n%s\n", name);
  std::printf("  %-22s %10s %10s %12s\n", "", "seconds", "ratio", "peak RSS MB");
  for (const char* round : {"copy everything", "nothing to do"}) {
    Measure v = VktSync(src, vkt);
    Measure r = Rsync(src, rs, false);
    Measure f = Rsync(src, rsf, true);
    std::printf(" %s\n", round);
    std::printf("  %-22s %10.3f %10s %12.1f%s\n", "vkt_file copy thread", v.seconds, "1.00", v.peak_kb / 1024.0,
                v.ok ? "" : "  (FAILED)");
    std::printf("  %-22s %10.3f %10.2f %12.1f%s\n", "rsync -a", r.seconds, v.seconds / r.seconds, r.peak_kb / 1024.0,
                r.ok ? "" : "  (FAILED)");
    std::printf("  %-22s %10.3f %10.2f %12.1f%s\n", "rsync -a --fsync", f.seconds, v.seconds / f.seconds,
                f.peak_kb / 1024.0, f.ok ? "" : "  (FAILED)");
  }
  fs::remove_all(base);
}

}  // namespace

int main() {
  const char* env = std::getenv("BENCH_DIR");
  const fs::path base = fs::path(env ? env : fs::temp_directory_path().string()) / ("bench_vkt_file_" + std::to_string(getpid()));
  std::printf("vkt_file local sync against rsync (ratio = vkt_file time / rsync time)\n");
  std::printf("fixed operator pauses of a real run, not included: 2.7 s a run + 2 s a section\n");
  Case("(a) 2,000 files of 4 KB in 20 folders", base, 2000, 4096, 20);
  Case("(b) 20 files of 20 MB", base, 20, 20u << 20, 1);
  return 0;
}
