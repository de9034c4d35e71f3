#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "copy_fixture.h"
#include "ftp_server.h"
#include "vkt_file/findftp.h"

namespace vkt::test {
namespace {

class FtpCopyTest : public CopyTest {
 protected:
  void SetUp() override {
    CopyTest::SetUp();
    fs::create_directories(Path("server"));
  }
  std::unique_ptr<TestFtpServer> Serve(std::vector<std::string> extra = {}) {
    return std::make_unique<TestFtpServer>(Path("server").string(), std::move(extra));
  }
  static void NoPassword(const RunRecord& r) {
    for (const auto& l : r.logs) EXPECT_EQ(l.find(TestFtpServer::kPassword), std::string::npos) << l;
  }
};

int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(FtpCopyTest, LocalToFtpCreatesFoldersAndDstRemovesStaleFiles) {
  auto server = Serve();
  Write("src/a.txt", "alpha");
  Write("src/sub/b.txt", std::string(30000, 'b'));
  Write("server/out/stale.txt", "old");
  auto settings = Settings({Section("src", "*.txt", server->Url("/out/new/"), "DST")});
  settings.Sections[0].DstDir = server->Url("/out");
  settings.Sections[0].SearchSubDirs = true;
  settings.Sections[0].DeleteSrc = true;
  RunRecord r = Run(settings);
  EXPECT_EQ(Read("server/out/a.txt"), "alpha") << r.All();
  EXPECT_EQ(Read("server/out/sub/b.txt"), std::string(30000, 'b'));
  EXPECT_FALSE(Exists("server/out/stale.txt"));
  EXPECT_TRUE(r.Logged("Saved file: /out/sub/b.txt"));
  EXPECT_TRUE(r.Logged("Usunięto plik: /out/stale.txt"));
  EXPECT_FALSE(Exists("src/a.txt"));
  EXPECT_TRUE(r.Logged("HDD-Deleted file: " + Path("src/a.txt").string()));
  NoPassword(r);
}

TEST_F(FtpCopyTest, FtpToLocalTakesListingDatesAndDeletesSources) {
  auto server = Serve();
  Write("server/in/x.dat", "xx");
  Write("server/in/deeper/y.dat", "yy");
  ::utimensat(AT_FDCWD, Path("server/in/x.dat").c_str(), std::array<timespec, 2>{{{1600000000, 0}, {1600000000, 0}}}.data(), 0);
  auto settings = Settings({Section(server->Url("/in"), "*.dat", "dst")});
  settings.Sections[0].SearchSubDirs = true;
  settings.Sections[0].DeleteSrc = true;
  settings.SameDateTime = true;
  RunRecord r = Run(settings);
  EXPECT_EQ(Read("dst/x.dat"), "xx") << r.All();
  EXPECT_EQ(Read("dst/deeper/y.dat"), "yy");
  struct stat st {};
  ASSERT_EQ(::stat(Path("dst/x.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000);
  EXPECT_FALSE(Exists("server/in/x.dat"));
  EXPECT_TRUE(r.Logged("SrcFtp-Deleted file: /in/deeper/y.dat"));
}

TEST_F(FtpCopyTest, FtpToFtpWithSizeRuleAndSrcRemoval) {
  auto server = Serve();
  Write("server/a/same.txt", "same");
  Write("server/a/grown.txt", "grown!");
  Write("server/b/same.txt", "SAME");
  Write("server/b/grown.txt", "g");
  auto settings = Settings({Section(server->Url("/a"), "*", server->Url("/b"), "SRC")});
  settings.CopyIfExists = 1;
  RunRecord r = Run(settings);
  EXPECT_EQ(Read("server/b/same.txt"), "SAME") << r.All();
  EXPECT_EQ(Read("server/b/grown.txt"), "grown!");
  EXPECT_TRUE(Exists("server/a/same.txt"));
  EXPECT_TRUE(Exists("server/a/grown.txt"));
}

TEST_F(FtpCopyTest, UnreachableServersAreLoggedPerSide) {
  const std::string nowhere = "ftp://user:secret@127.0.0.1:" + std::to_string(ClosedPort());
  Write("src/a.txt", "a");
  RunRecord r = Run(Settings({Section(nowhere + "/in", "*", "dst"), Section("src", "*", nowhere + "/out", "DST")}));
  EXPECT_TRUE(r.Logged("SrcFtp-Nie mozna nawiazac polaczenia z zrodlowym serwerem FTP (0)")) << r.All();
  EXPECT_TRUE(r.Logged("DstFtp-Nie mozna nawiazac polaczenia z docelowym serwerem FTP (1)"));
  EXPECT_EQ(r.finishes, 1);
  NoPassword(r);
}

TEST_F(FtpCopyTest, MissingFtpSourceFolderIsLoggedWithoutItsPassword) {
  auto server = Serve();
  RunRecord r = Run(Settings({Section(server->Url("/none"), "*", "dst", "DST")}));
  EXPECT_TRUE(r.Logged("Brak katalogu: ftp://user:****@127.0.0.1:")) << r.All();
  NoPassword(r);
}

TEST_F(FtpCopyTest, HostileListingNeverLeavesTheRoots) {
  auto server = Serve({"--hostile"});
  Write("server/ok.txt", "fine!");
  Write("dst/keep/victim.txt", "v");
  RunRecord r = Run(Settings({Section(server->Url("/"), "*", "dst/keep", "DST")}));
  EXPECT_EQ(Read("dst/keep/ok.txt"), "fine!") << r.All();
  EXPECT_FALSE(Exists("dst/escape.txt"));
  EXPECT_FALSE(Exists("escape.txt"));
  EXPECT_FALSE(Exists("dst/up"));
  EXPECT_FALSE(Exists("dst/keep/victim.txt"));  // "DST" still works on what the listing named properly

  // The same through LIST, and "." / ".." are never followed as folders.
  FtpClient client;
  client.SetUseMlsd(false);
  ASSERT_TRUE(client.Connect(ParseFtpUrl(server->Url("/")), 2000));
  std::vector<FtpFoundFile> files;
  EXPECT_TRUE(FindFtpFiles(client, "/", "*", files, true, -1));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "/ok.txt");
}

TEST_F(FtpCopyTest, FailedListingBlocksRemovalOnTheOtherSide) {
  auto server = Serve({"--fail-list", "/in/locked"});
  Write("server/in/a.txt", "a");
  Write("server/in/locked/b.txt", "b");
  Write("dst/b_copy_of_locked/b.txt", "b");
  Write("dst/locked/b.txt", "b");
  auto settings = Settings({Section(server->Url("/in"), "*", "dst", "DST")});
  settings.Sections[0].SearchSubDirs = true;
  RunRecord r = Run(settings);
  EXPECT_EQ(Read("dst/a.txt"), "a") << r.All();
  EXPECT_TRUE(Exists("dst/locked/b.txt"));
  EXPECT_TRUE(Exists("dst/b_copy_of_locked/b.txt"));
  EXPECT_TRUE(r.Logged("Niepełna lista plików"));
}

TEST_F(FtpCopyTest, ServerDyingMidTransferFailsTheFileOnly) {
  auto server = Serve({"--throttle", "65536"});
  Write("server/in/big.bin", std::string(1 << 20, 'z'));
  Write("dst/big.bin", "previous");
  auto settings = Settings({Section(server->Url("/in"), "*", "dst", "DST")});
  settings.CopyIfExists = 2;
  std::atomic<bool> moving{false};
  RunRecord r;
  TCopyThread::Callbacks cb;
  cb.OnProgress = [&](int, int file) {
    if (file > 0 && file < 100) moving = true;
  };
  cb.OnLog = [&](const std::string& l) { r.logs.push_back(l); };
  cb.OnFinish = [&] { ++r.finishes; };
  TCopyThread t(settings, false, cb, TCopyThread::Options{false, 5});
  t.Start();
  for (int i = 0; i < 500 && !moving; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(moving);
  server->Kill();
  t.WaitFor();
  EXPECT_EQ(r.finishes, 1);
  EXPECT_EQ(Read("dst/big.bin"), "previous") << r.All();
  EXPECT_FALSE(r.Logged("Saved file"));
  EXPECT_FALSE(r.Logged("Usunięto plik"));  // the source side is gone: nothing is removed
}

TEST_F(FtpCopyTest, FtpSearchGivesRootPathsAndHonoursDepth) {
  auto server = Serve();
  Write("server/top.txt", "t");
  Write("server/one/two/three/deep.txt", "d");
  Write("server/one/mid.TXT", "m");
  for (bool mlsd : {true, false}) {
    SCOPED_TRACE(mlsd);
    FtpClient client;
    client.SetUseMlsd(mlsd);
    ASSERT_TRUE(client.Connect(ParseFtpUrl(server->Url("/")), 2000));
    std::vector<FtpFoundFile> files;
    EXPECT_TRUE(FindFtpFiles(client, "/", "*.txt", files, true, 0));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "/top.txt");
    EXPECT_TRUE(FindFtpFiles(client, "/one/", "*.txt", files, true, -1));
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/one/mid.TXT", "/one/two/three/deep.txt"}));
    std::vector<std::string> dirs;
    EXPECT_TRUE(FindFtpDirs(client, "/", "*", dirs, true, -1));
    EXPECT_EQ(dirs, (std::vector<std::string>{"/one", "/one/two", "/one/two/three"}));
    EXPECT_FALSE(FindFtpFiles(client, "/missing", "*", files, true, 0));
  }
}

}  // namespace
}  // namespace vkt::test
