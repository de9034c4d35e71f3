/*
 * Tests DurableBatch, which stages file writes and gives each file its name and time only at
 * Commit. Add reports a status for each file, and Commit returns one flag per Add in call order.
 * The tests check that names appear only on commit, that FolderFlushed covers only folders that
 * received a file, that no temporary files remain, and that a batch which is dropped, or whose
 * write fails in a child process with a file size limit, leaves nothing behind.
 */
#include "vkt/depot/durable_batch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "common/text.h"

namespace vkt::test {
namespace {

namespace fs = std::filesystem;

class DurableBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vkt-batch-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
  }
  void TearDown() override { fs::remove_all(root); }
  DurableBatch::Written Add(DurableBatch& batch, const fs::path& path, const std::string& bytes) {
    return batch.Add(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), moment);
  }
  // Counts every entry under root recursively, so a leftover temporary file would raise the count.
  size_t Entries() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(root)) ++n;
    return n;
  }
  fs::path root;
  // A fixed moment, 1700000000 seconds after the epoch, given to every Add and compared with the
  // file time.
  const std::chrono::system_clock::time_point moment = std::chrono::system_clock::from_time_t(1700000000);
};

TEST_F(DurableBatchTest, NamesAppearOnlyAtTheCommitWithTheirTime) {
  DurableBatch batch;
  EXPECT_EQ(Add(batch, root / "a/one", "first"), DurableBatch::Written::kOk);
  EXPECT_EQ(Add(batch, root / "b/two", "second"), DurableBatch::Written::kOk);
  EXPECT_EQ(Add(batch, root / "missing/three", "x"), DurableBatch::Written::kCreateFailed);
  EXPECT_FALSE(fs::exists(root / "a/one")) << "no name before the data is on the disk";
  EXPECT_EQ(batch.Commit(), (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(batch.FolderFlushed(root / "a"));
  EXPECT_TRUE(batch.FolderFlushed(root / "b"));
  EXPECT_FALSE(batch.FolderFlushed(root / "missing")) << "nothing was placed there";
  EXPECT_EQ(*ReadFileBytes(root / "a/one"), "first");
  EXPECT_EQ(*ReadFileBytes(root / "b/two"), "second");
  EXPECT_EQ(fs::last_write_time(root / "a/one"), std::chrono::file_clock::from_sys(moment));
  // The four entries are a, b, a/one and b/two.
  EXPECT_EQ(Entries(), 4u) << "two folders, two files, no temporary file";
}

TEST_F(DurableBatchTest, ABatchNotCommittedOrCutShortLeavesNothing) {
  {
    DurableBatch batch;
    Add(batch, root / "a/dropped", "never committed");
  }
  // Only the two folders remain after the batch is destroyed without a commit.
  EXPECT_EQ(Entries(), 2u);
  // The size limit is set in a child process, so the test process and its later file writes are
  // not affected.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A full disk: every write is cut at 16 bytes.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    DurableBatch batch;
    const bool failed = Add(batch, root / "a/big", std::string(4096, 'x')) == DurableBatch::Written::kWriteFailed;
    const bool placed = batch.Commit() == std::vector<bool>{false};
    // _exit leaves the child without running the test framework's exit handlers. Status 0 means
    // both checks held.
    _exit(failed && placed ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Nothing is left from the failed write either.
  EXPECT_EQ(Entries(), 2u);
}

}  // namespace
}  // namespace vkt::test
