#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>

#include "copy_fixture.h"

namespace vkt::test {
namespace {

using LocalCopyTest = CopyTest;

TEST_F(LocalCopyTest, CopiesMatchingFilesWithSubfoldersTimesAndCheck) {
  Write("src/a.txt", "alpha");
  Write("src/skip.doc", "no");
  Write("src/sub/deep/b.bin", std::string(25000, 'b'));
  ::utimensat(AT_FDCWD, Path("src/a.txt").c_str(), std::array<timespec, 2>{{{1000000, 0}, {2000000, 0}}}.data(), 0);
  auto settings = Settings({Section("src", "*.txt;*.bin", "dst")});
  settings.Sections[0].SearchSubDirs = true;
  settings.SameDateTime = true;
  settings.StrongCheck = true;

  RunRecord r = Run(settings);

  EXPECT_EQ(Read("dst/a.txt"), "alpha");
  EXPECT_EQ(Read("dst/sub/deep/b.bin"), std::string(25000, 'b'));
  EXPECT_FALSE(Exists("dst/skip.doc"));
  struct stat st {};
  ASSERT_EQ(::stat(Path("dst/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 2000000);
  // 25,000 bytes are read as 10,000 + 10,000 + 5,000.
  for (int p : {40, 80, 100})
    EXPECT_NE(std::find(r.progress.begin(), r.progress.end(), std::make_pair(-1, p)), r.progress.end()) << p;
  for (const char* line : {"Copying... 1/1", "Synchronizing... 1/1", "Closing connections... 1/1"})
    EXPECT_TRUE(r.Logged(line)) << line << "\n" << r.All();
  EXPECT_TRUE(r.Logged("Saved file: " + Path("dst/sub/deep/b.bin").string()));
  EXPECT_EQ(r.starts, 1);
  EXPECT_EQ(r.finishes, 1);
  EXPECT_EQ(r.progress.front(), std::make_pair(0, 0));
  EXPECT_EQ(r.progress.back(), std::make_pair(100, -1));
  EXPECT_NE(std::find(r.statuses.begin(), r.statuses.end(), std::make_pair(std::string("NULL"), std::string("(001/002) a.txt"))),
            r.statuses.end());
}

TEST_F(LocalCopyTest, CopyRulesDecideWhatIsCopied) {
  struct Case {
    int copy_if_exists;
    const char* same_size_after;  // destination "same" (equal size, other content)
    const char* other_size_after;  // destination "other" (different size)
    bool new_copied;
  } cases[] = {
      {0, "SAME", "x", true},
      {1, "SAME", "other!", true},
      {2, "same", "other!", true},
      {3, "SAME", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copy_if_exists);
    fs::remove_all(Path("src"));
    fs::remove_all(Path("dst"));
    Write("src/same", "same");
    Write("src/other", "other!");
    Write("src/new", "new");
    Write("dst/same", "SAME");
    Write("dst/other", "x");
    auto settings = Settings({Section("src", "*", "dst")});
    settings.CopyIfExists = c.copy_if_exists;
    settings.Sections[0].DeleteSrc = true;
    RunRecord r = Run(settings);
    EXPECT_EQ(Read("dst/same"), c.same_size_after);
    EXPECT_EQ(Read("dst/other"), c.other_size_after);
    EXPECT_EQ(Exists("dst/new"), c.new_copied);
    // Whatever is at the destination afterwards had its source deleted; an error deletes nothing.
    EXPECT_EQ(Exists("src/same"), c.copy_if_exists == 3);
    EXPECT_EQ(Exists("src/new"), c.copy_if_exists == 3);
    EXPECT_EQ(r.Logged("CopyFlag error (-1)"), c.copy_if_exists == 3);
  }
}

TEST_F(LocalCopyTest, DstRemovesDestinationOnlyFilesWhenSourceIsReachable) {
  Write("src/keep.txt", "k");
  Write("dst/keep.txt", "k");
  Write("dst/stale.txt", "s");
  Write("dst/other.doc", "not in the masks");
  RunRecord r = Run(Settings({Section("src", "*.txt", "dst", "DST")}));
  EXPECT_TRUE(Exists("dst/keep.txt"));
  EXPECT_FALSE(Exists("dst/stale.txt"));
  EXPECT_TRUE(Exists("dst/other.doc"));
  EXPECT_TRUE(r.Logged("Usunięto plik: " + Path("dst/stale.txt").string()));


  // A source that cannot be written counts as unreachable (/proc refuses even root): nothing goes.
  RunRecord blocked = Run(Settings({Section("/proc", "*.txt", "dst", "DST")}));
  EXPECT_TRUE(Exists("dst/keep.txt"));
  EXPECT_TRUE(blocked.Logged("Error! Nie można zapisać:/proc/test.tmp")) << blocked.All();
}

TEST_F(LocalCopyTest, SrcRemovesSourcesMissingAtTheDestinationButNeverAFailedOne) {
  Write("src/gone.txt", "g");
  fs::create_directories(Path("dst/gone.txt"));  // "exists" at the destination, yet lists no file
  Write("src/blocked/x.txt", "x");
  Write("dst/blocked", "a file where a folder should be");
  Write("src/new.txt", "n");
  auto settings = Settings({Section("src", "*.txt", "dst", "SRC")});
  settings.Sections[0].SearchSubDirs = true;
  RunRecord r = Run(settings);
  EXPECT_FALSE(Exists("src/gone.txt")) << r.All();
  EXPECT_TRUE(Exists("src/blocked/x.txt"));
  EXPECT_TRUE(r.Logged("HDD-Nie można utworzyć katalogu: " + Path("dst/blocked").string()));
  EXPECT_TRUE(Exists("src/new.txt"));
  EXPECT_EQ(Read("dst/new.txt"), "n");
}

TEST_F(LocalCopyTest, MissingSourceFolderSkipsTheSectionAndOthersRun) {
  Write("src2/a.txt", "a");
  RunRecord r = Run(Settings({Section("nowhere", "*", "dst", "DST"), Section("src2", "*", "dst2")}));
  EXPECT_TRUE(r.Logged("Brak katalogu: nowhere"));
  EXPECT_TRUE(r.Logged("Copying... 2/2"));
  EXPECT_EQ(Read("dst2/a.txt"), "a");
  EXPECT_NE(std::find(r.progress.begin(), r.progress.end(), std::make_pair(50, -1)), r.progress.end());
}

TEST_F(LocalCopyTest, BackgroundRunTakesOnlyItsSectionsAndMarksItsLines) {
  Write("a/1", "1");
  Write("b/2", "2");
  auto settings = Settings({Section("a", "*", "a_out"), Section("b", "*", "b_out")});
  settings.Sections[1].BackgroundMode = true;
  RunRecord r = Run(settings, true);
  EXPECT_FALSE(Exists("a_out/1"));
  EXPECT_EQ(Read("b_out/2"), "2");
  EXPECT_TRUE(r.Logged("Copying... 1/1 (BackgroundMode)"));
}

// A destination that fills up: the file-size limit of a child process stands in for a full disk.
TEST_F(LocalCopyTest, TornWriteIsRemovedAndItsSourceKept) {
  Write("src/big.bin", std::string(100000, 'x'));
  Write("src/small.bin", "tiny");
  Write("dst/big.bin", "old version");
  auto settings = Settings({Section("src", "*", "dst", "SRC")});
  settings.CopyIfExists = 2;
  settings.Sections[0].DeleteSrc = true;

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{50000, 50000};
    setrlimit(RLIMIT_FSIZE, &limit);
    RunRecord r = Run(settings);
    int bad = 0;
    if (!r.Logged("HDD-Nieprawidłowy rozmiar pliku po skopiowaniu. Usunięto: " + Path("dst/big.bin").string())) bad |= 1;
    if (!r.Logged("HDD-Rozmiar:100000 / Zapisano:50000")) bad |= 2;
    if (!r.Logged("Error (27):")) bad |= 4;
    _exit(bad);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Exists("src/big.bin"));           // neither "DeleteSrc" nor "SRC" touched it
  EXPECT_EQ(Read("dst/big.bin"), "old version");  // the old copy survives a torn one
  EXPECT_EQ(Read("dst/small.bin"), "tiny");
  EXPECT_FALSE(Exists("src/small.bin"));
  for (const auto& e : fs::directory_iterator(Path("dst")))
    EXPECT_EQ(e.path().filename().string().find(".vkt_file~"), std::string::npos) << e.path();
}

// Past one in-kernel copy step the file still arrives whole, reports its way and leaves no
// temporary name behind.
TEST_F(LocalCopyTest, LargeFileArrivesWholeInSteps) {
  std::string content((7u << 20) / 2, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  Write("src/large.bin", content);
  auto settings = Settings({Section("src", "*", "dst")});
  settings.Sections[0].DeleteSrc = true;
  RunRecord r = Run(settings);
  EXPECT_EQ(Read("dst/large.bin"), content) << r.All();
  EXPECT_FALSE(Exists("src/large.bin"));
  EXPECT_TRUE(std::any_of(r.progress.begin(), r.progress.end(),
                          [](const auto& p) { return p.first == -1 && p.second > 0 && p.second < 100; }));
  for (const auto& e : fs::directory_iterator(Path("dst"))) EXPECT_EQ(e.path().filename(), "large.bin");
}

TEST(RelativePathTest, StaysInsideItsRoot) {
  EXPECT_EQ(RelativePath("/r/a/b.txt", "/r"), "a/b.txt");
  EXPECT_EQ(RelativePath("/b.txt", "/"), "b.txt");
  EXPECT_EQ(RelativePath("/rx/b.txt", "/r"), "");
  for (const char* bad : {"", "/abs", "../x", "a/../../x", "a//b", "./a", "a\\..\\b", "a/.."})
    EXPECT_FALSE(IsInsideRoot(bad)) << bad;
  EXPECT_TRUE(IsInsideRoot("a/b..c/..d"));
}

}  // namespace
}  // namespace vkt::test
