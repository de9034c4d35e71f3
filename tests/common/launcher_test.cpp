/*
 * Tests the process helpers. RunAndWait runs a program with each argument passed whole and no
 * shell, SpawnProgram starts one without waiting, and PidFile with ProgramRunning guards a single
 * instance through a pid file in a folder. FindProgram and CloseProgram find and stop a companion
 * program. The program at PIDFILE_HOLDER takes a name and a folder, holds that pid file, and exits
 * 3 when another instance already holds it.
 */
#include "common/launcher.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/text.h"

namespace vkt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path FreshDir(const char* name) {
  const fs::path dir = fs::path(testing::TempDir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Polls a condition for at most two seconds.
template <class F>
bool Eventually(F condition) {
  // 400 tries with 5 ms between them give about two seconds, with one last check after the loop.
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// The /proc entry stays while a finished child is not yet reaped, so its absence shows the process
// was both ended and reaped.
bool IsGone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

TEST(Launcher, ArgumentsReachTheProgramLiterallyInItsWorkFolder) {
  const fs::path dir = FreshDir("spawn_args");
  // A shell would split this at spaces and the ';' and run the extra commands; a single file with
  // this exact name shows the argument arrived untouched.
  const std::string odd = "a b; touch injected $(id)";
  const RunResult run = RunAndWait("/usr/bin/touch", {odd, "plain"}, dir, 5s);
  EXPECT_TRUE(run.Ok());
  EXPECT_TRUE(fs::exists(dir / odd));
  EXPECT_TRUE(fs::exists(dir / "plain"));
  EXPECT_FALSE(fs::exists(dir / "injected"));
}

TEST(Launcher, RunAndWaitReportsExitCodesStartFailuresAndTimeOuts) {
  EXPECT_EQ(RunAndWait("/bin/sh", {"-c", "exit 3"}, {}, 5s).exit_code, 3);
  const RunResult missing = RunAndWait("/nonexistent/program", {}, {}, 5s);
  // Failing to start is reported through 'error', not through an exit code.
  EXPECT_NE(missing.error, 0);
  EXPECT_FALSE(missing.Ok());
  const auto start = std::chrono::steady_clock::now();
  // A 100 ms limit against a 30-second sleep: the call reports timed_out and returns well within
  // five seconds instead of waiting for the child.
  const RunResult slow = RunAndWait("/bin/sleep", {"30"}, {}, 100ms);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Launcher, SpawnedChildrenAreReaped) {
  const SpawnResult child = SpawnProgram("/bin/true", {});
  ASSERT_TRUE(child);
  // SpawnProgram does not wait, yet the child's /proc entry disappears, so the finished child
  // still gets reaped.
  EXPECT_TRUE(Eventually([&] { return IsGone(child.pid); }));
  EXPECT_FALSE(SpawnProgram("/nonexistent/program", {}));
}

TEST(Launcher, PidFileIsASingleInstanceGuard) {
  const fs::path dir = FreshDir("pid_local");
  EXPECT_FALSE(ProgramRunning("VKT_File", dir));
  {
    PidFile first("VKT_File", dir);
    ASSERT_TRUE(first.Owns());
    // The pid file holds the owner's process id as text.
    EXPECT_EQ(Trim(*ReadFileBytes(first.Path())), std::to_string(::getpid()));
    PidFile second("VKT_File", dir);
    EXPECT_FALSE(second.Owns());
    EXPECT_TRUE(ProgramRunning("VKT_File", dir));
    EXPECT_FALSE(ProgramRunning("MatrixLink", dir));
  }
  // Once both PidFile objects are destroyed the program no longer counts as running, and
  // CloseProgram returns false when there is nothing to close.
  EXPECT_FALSE(ProgramRunning("VKT_File", dir));
  EXPECT_FALSE(CloseProgram("VKT_File", dir));
  EXPECT_FALSE(PidFile("x", dir / "missing").Owns());
}

TEST(Launcher, FoundCompanionIsStartedSeenRunningAndClosed) {
  const fs::path depot = FreshDir("pid_depot");
  // With no copy in the depot, the helper is found beside the running test program; a name that
  // exists in neither place gives an empty path.
  const fs::path holder = FindProgram("pidfile_holder", depot);  // beside the running program
  ASSERT_EQ(holder, fs::path(PIDFILE_HOLDER));
  EXPECT_EQ(FindProgram("vkt_file", depot), fs::path());
  fs::copy_file(holder, depot / "pidfile_holder");
  EXPECT_EQ(FindProgram("pidfile_holder", depot), depot / "pidfile_holder");  // the depot first

  // The helper gets "." as its folder and the depot as its work folder, so its pid file is written
  // into the depot.
  const SpawnResult child = SpawnProgram(holder, {"VKT_File", "."}, depot);
  ASSERT_TRUE(child);
  ASSERT_TRUE(Eventually([&] { return ProgramRunning("VKT_File", depot); }));
  EXPECT_EQ(Trim(*ReadFileBytes(depot / "VKT_File.pid")), std::to_string(child.pid));
  EXPECT_EQ(RunAndWait(holder, {"VKT_File", depot.string()}, {}, 5s).exit_code, 3);  // second instance

  EXPECT_TRUE(CloseProgram("VKT_File", depot));
  EXPECT_TRUE(Eventually([&] { return !ProgramRunning("VKT_File", depot); }));
  EXPECT_TRUE(Eventually([&] { return IsGone(child.pid); }));
}

}  // namespace
}  // namespace vkt
