// The synchroniser against its references, side by side in one run:
// local sync against rsync -a and rsync -a --fsync ((a) 2,000 files of 4 KB, (b) 20 files of
// 20 MB; once with everything to copy and once with nothing to do), and FTP sync against a local
// pyftpdlib server, both ways, against lftp's mirror and rclone sync ((c) 500 files of 4 KB,
// (d) 5 files of 50 MB). Ratios are vkt_file's time over the reference's; peak memory of each.
// The copy thread runs without its operator pauses (their fixed cost per run is printed apart).
// Trees go under $BENCH_DIR or the temporary folder; BENCH_REPEAT=n keeps the fastest of n runs.
// Argument "local" or "ftp" runs only those cases.
#include <cstdlib>

#include "sync_bench.h"

namespace vkt::bench {
void FtpCases(const fs::path& base);
}

namespace {

using namespace vkt::bench;

void LocalCase(const char* name, const fs::path& base, int files, size_t size, int folders) {
  const fs::path src = base / "src", vkt = base / "dst_vkt", rs = base / "dst_rsync", rsf = base / "dst_rsync_fsync";
  fs::remove_all(base);
  MakeTree(src, files, size, folders);
  std::printf("\n%s\n", name);
  PrintHeader();
  const std::string from = src.string() + "/";
  for (const bool fresh : {true, false}) {
    // "copy everything" starts each run with an empty destination; "nothing to do" keeps it.
    auto best = [&](const fs::path& dst, const std::function<Measure()>& run) {
      return BestOf([&] { if (fresh) fs::remove_all(dst); }, run);
    };
    Measure v = best(vkt, [&] { return VktSync(src.string(), vkt.string()); });
    Measure r = best(rs, [&] { return Program({"rsync", "-a", from, rs.string()}); });
    Measure f = best(rsf, [&] { return Program({"rsync", "-a", "--fsync", from, rsf.string()}); });
    std::printf(" %s\n", fresh ? "copy everything" : "nothing to do");
    PrintRow("vkt_file copy thread", v, v.seconds);
    PrintRow("rsync -a", r, v.seconds);
    PrintRow("rsync -a --fsync", f, v.seconds);
  }
  fs::remove_all(base);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const char* env = std::getenv("BENCH_DIR");
  const fs::path base = fs::path(env ? env : fs::temp_directory_path().string()) / ("bench_vkt_file_" + std::to_string(getpid()));
  std::printf("vkt_file against rsync, lftp and rclone (ratio = vkt_file time / reference time)\n");
  std::printf("fixed operator pauses of a real run, not included: 2.7 s a run + 2 s a section\n");
  if (only.empty() || only == "local") {
    LocalCase("(a) local: 2,000 files of 4 KB in 20 folders", base, 2000, 4096, 20);
    LocalCase("(b) local: 20 files of 20 MB", base, 20, 20u << 20, 1);
  }
  if (only.empty() || only == "ftp") FtpCases(base);
  return 0;
}
