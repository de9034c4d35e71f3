// Starts the built server in a fresh depot folder and ends it the way the system does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/find.h"
#include "common/ini.h"
#include "common/text.h"
#include "tests/core/temp_folder.h"

namespace vkt {
namespace {

// Forks and, in the child, changes into the folder and then runs the program with no arguments
// beyond its own name, so its relative files resolve inside that folder. The child exits with 126
// when the folder change fails and with 127 when execl returns. The parent gets the child's pid; a
// failed fork gives -1, which the caller's pid check rejects.
pid_t StartIn(const std::filesystem::path& folder, const char* program) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execl(program, program, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The exit status, or -1 when the process did not end within the limit (it is then killed).
int WaitFor(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, so this polls every 20 ms against
  // a steady-clock deadline.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A normal exit gives the exit code, and death by a signal gives 128 plus its number. For
  // example, a program that does not handle SIGTERM dies with 15 and reads as 143, which fails the
  // test's expectation of 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string DayLog(const std::filesystem::path& depot) {
  std::vector<std::string> files;
  // Returns empty both before the log exists and when more than one file matches. The text is
  // converted from Windows-1250 so that the UTF-8 literals below can match it.
  FindFiles((depot / "Logi").string(), "L*-00.txt", files, true, -1);
  if (files.size() != 1) return {};
  auto bytes = ReadFileBytes(files[0]);
  return bytes ? Cp1250ToUtf8(*bytes) : std::string();
}

TEST(VktProgram, StartsLogsAndEndsCleanlyOnSigterm) {
  TempFolder depot;
  std::filesystem::copy(std::filesystem::path(VKT_SOURCE_DIR) / "lng", depot.path() / "lng");
  // CRLF lines, with eight serial ports all pointed at /dev/null.
  std::string ini = "[Main]\r\nNrVKT=3\r\n[Serial]\r\n";
  for (int n = 1; n <= 8; ++n) ini += "COM" + std::to_string(n) + "=/dev/null\r\n";
  ASSERT_TRUE(WriteFileAtomic(depot.path() / "vkt.ini", ini));

  const pid_t pid = StartIn(depot.path(), VKT_PROGRAM);
  ASSERT_GT(pid, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (DayLog(depot.path()).find("Start programu. Plik logu:") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Checked again after the wait so that a timeout fails with the whole log as its message.
  ASSERT_NE(DayLog(depot.path()).find("Start programu. Plik logu:"), std::string::npos) << DayLog(depot.path());

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitFor(pid, std::chrono::seconds(20)), 0);

  // After a clean shutdown the ini must keep its own values, gain Start and VktVersion, and have a
  // backup copy beside it.
  TIniFile saved(depot.path() / "vkt.ini");
  EXPECT_EQ(saved.ReadInteger("Main", "NrVKT", 0), 3);
  EXPECT_EQ(saved.ReadInteger("Main", "Start", 0), 1);
  EXPECT_FALSE(saved.ReadString("Main", "VktVersion", "").empty());
  EXPECT_EQ(saved.ReadString("Serial", "COM2", ""), "/dev/null");
  EXPECT_TRUE(std::filesystem::exists(depot.path() / "vkt.ini_bck"));

  const std::string log = DayLog(depot.path());
  size_t at = 0;
  for (const char* expected : {"Start programu 1 -> ", "Software: VKT ", "System: ", "Link: KBX-3000MR. ",
                               "Port: /dev/null", "*** " /* INI copy */, "NrVKT=3", "** END **",
                               "Start programu. Plik logu:", "Zamykanie programu", "Dane pojazdów zapisane",
                               "Konfiguracja zapisana", "Koniec pracy programu"}) {
    const size_t found = log.find(expected, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << expected << "\n" << log;
    // The next search starts at this match's start, so each expected string must appear at or
    // after the previous one; any reordering fails.
    at = found;
  }
  const std::string admin = Cp1250ToUtf8(*ReadFileBytes(depot.path() / "AdminVKT.txt"));
  EXPECT_NE(admin.find("Koniec pracy programu"), std::string::npos);
  // A separator of 59 '=' followed by CRLF, seven spaces and CRLF.
  EXPECT_NE(admin.find(std::string(59, '=') + "\r\n       \r\n"), std::string::npos);
}

}  // namespace
}  // namespace vkt
