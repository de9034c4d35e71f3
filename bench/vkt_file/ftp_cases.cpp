// FTP cases of the synchroniser's benchmark: a pyftpdlib server on loopback, each tool copying
// the same tree up into its own server folder and down into its own local folder.
#include <cstdio>
#include <memory>

#include "sync_bench.h"
#include "tests/vkt_file/ftp_server.h"

namespace vkt::bench {
namespace {

// Runs "rclone obscure" on the password and returns what it prints, because rclone's --ftp-pass
// takes the password only in that obscured form; if the pipe cannot be opened the result is empty.
std::string Obscured(const std::string& password) {
  std::string out;
  FILE* p = popen(("rclone obscure " + password).c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// rclone takes the server's answer for a missing folder as an error: every tool finds its
// upload folder made.
void Case(const char* name, const fs::path& base, int files, size_t size) {
  using vkt::test::TestFtpServer;
  // Each case starts from an empty base: "src" is the tree to upload, and server "files" is a tree
  // of the same count and size that every tool downloads.
  fs::remove_all(base);
  const fs::path server_root = base / "server";
  MakeTree(base / "src", files, size, 1);
  MakeTree(server_root / "files", files, size, 1);
  // The server serves server_root and is killed before the trees are removed at the end of the
  // case.
  TestFtpServer server(server_root.string());
  const std::string port = std::to_string(server.port());
  // A prefix shared by both lftp commands: TLS off, one retry, then login and connect; the mirror
  // command is appended to it.
  const std::string open = "set ftp:ssl-allow no; set net:max-retries 1; open -u " + std::string(TestFtpServer::kUser) +
                           "," + TestFtpServer::kPassword + " -p " + port + " 127.0.0.1; ";
  // The whole rclone remote is given on the command line, and "--config /dev/null" keeps any user
  // configuration out of the runs; the lambda below appends it to each "sync" and uses the ":ftp:"
  // remote form.
  const std::vector<std::string> rclone_remote = {"--ftp-host", "127.0.0.1", "--ftp-port", port, "--ftp-user",
                                                  TestFtpServer::kUser, "--ftp-pass", Obscured(TestFtpServer::kPassword),
                                                  "--config", "/dev/null", "-q"};
  auto rclone = [&](const std::string& from, const std::string& to) {
    std::vector<std::string> argv = {"rclone", "sync", from, to};
    argv.insert(argv.end(), rclone_remote.begin(), rclone_remote.end());
    return Program(argv);
  };
  const std::string src = (base / "src").string();
  // Each tool's destination starts empty for every run.
  auto up = [&](const char* folder, const std::function<Measure()>& run) {
    return BestOf(
        [&] {
          fs::remove_all(server_root / folder);
          fs::create_directories(server_root / folder);
        },
        run);
  };
  // Downloads only remove the local folder; each tool creates it itself.
  auto down = [&](const char* folder, const std::function<Measure()>& run) {
    return BestOf([&] { fs::remove_all(base / folder); }, run);
  };
  auto local = [&](const char* folder) { return (base / folder).string(); };

  std::printf("\n%s\n", name);
  PrintHeader();
  std::printf(" up (local to FTP)\n");
  // The default run, with four transfers, is the baseline: every row's ratio divides its time, so
  // this row shows 1.00 and an lftp taking 4 s against 2 s shows 0.50.
  Measure v = up("up_vkt", [&] { return VktSync(src, server.Url("/up_vkt")); });
  PrintRow("vkt_file copy thread", v, v.seconds);
  PrintRow("vkt_file, Transfers=1", up("up_vkt1", [&] { return VktSync(src, server.Url("/up_vkt1"), 1); }), v.seconds);
  PrintRow("lftp mirror -R", up("up_lftp", [&] { return Program({"lftp", "-c", open + "mirror -R " + src + " /up_lftp"}); }),
           v.seconds);
  PrintRow("rclone sync", up("up_rclone", [&] { return rclone(src, ":ftp:/up_rclone"); }), v.seconds);

  std::printf(" down (FTP to local)\n");
  // v is reassigned so the download rows compare against the download baseline, not the upload
  // one.
  v = down("down_vkt", [&] { return VktSync(server.Url("/files"), local("down_vkt")); });
  PrintRow("vkt_file copy thread", v, v.seconds);
  PrintRow("vkt_file, Transfers=1", down("down_vkt1", [&] { return VktSync(server.Url("/files"), local("down_vkt1"), 1); }),
           v.seconds);
  PrintRow("lftp mirror",
           down("down_lftp", [&] { return Program({"lftp", "-c", open + "mirror /files " + local("down_lftp")}); }),
           v.seconds);
  PrintRow("rclone sync", down("down_rclone", [&] { return rclone(":ftp:/files", local("down_rclone")); }), v.seconds);
  server.Kill();
  fs::remove_all(base);
}

}  // namespace

// Prints the conditions once, then runs both FTP cases, each of which clears and reuses base.
void FtpCases(const fs::path& base) {
  std::printf("\nFTP against pyftpdlib on loopback; vkt_file with [Main] Transfers=4 (and 1), lftp and rclone with\n"
              "their defaults; vkt_file's downloads are flushed to the disk, the others' are not\n");
  Case("(c) FTP: 500 files of 4 KB", base, 500, 4096);
  Case("(d) FTP: 5 files of 50 MB", base, 5, 50u << 20);
}

}  // namespace vkt::bench
