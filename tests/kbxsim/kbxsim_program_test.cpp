// The kbxsim program itself: its link, its first output line, its state file and its end.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "tests/kbxsim/server_end.h"
#include "tools/kbxsim/simulator.h"

extern char** environ;

namespace vkt {
namespace {

namespace fs = std::filesystem;

// Makes a unique directory under the system temp path with mkdtemp, and removes it and its
// contents on destruction. Errors are ignored through the error_code.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kbxsim-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

TEST(KbxsimProgramTest, ServesItsLinkAndCleansUpOnSigterm) {
  TempDir dir;
  const fs::path fleet = dir.Path() / "fleet.json";
  std::ofstream(fleet) << R"({"vehicles": [{"group": 4, "address": 2, "number": 402}]})";
  const fs::path link = dir.Path() / "com1";
  const fs::path state = dir.Path() / "state.json";

  // The child's stdout is duplicated onto the pipe's write end, and the child closes the read end.
  // The parent closes its write end right after the spawn, so the read sees end of file if the
  // child exits.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = VKT_BINARY_DIR "/tools/kbxsim/kbxsim";
  std::vector<std::string> args = {program, "--fleet", fleet, "--link", link, "--state", state};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  FILE* output = ::fdopen(out[0], "r");
  char line[256] = {};
  // The first output line is the path of the pty the program serves, and the link must be a
  // symlink to it.
  ASSERT_NE(std::fgets(line, sizeof line, output), nullptr);
  std::fclose(output);
  const std::string path = Trim(line);
  EXPECT_EQ(fs::read_symlink(link), path);

  {
    // The scope closes the server end before the signal is sent. The single query here is the one
    // frame the state file later counts.
    test::ServerEnd server(link.string());
    ASSERT_TRUE(server.Open());
    EXPECT_EQ(server.PollOne(frame::kQuery, 4, 2).code, 0);
    EXPECT_EQ(server.Slot(4, 2).PojNr, 402);
  }

  // After SIGTERM the program is expected to exit with status 0, remove the link and leave the
  // state file behind.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  const auto text = ReadFileBytes(state);
  ASSERT_TRUE(text);
  const nlohmann::json doc = nlohmann::json::parse(*text);
  EXPECT_EQ(doc["ports"][0]["path"], path);
  EXPECT_EQ(doc["ports"][0]["frames_total"], 1);
  EXPECT_EQ(doc["vehicles"][0]["answers"]["presence"], 1);
}

TEST(KbxsimProgramTest, RefusesABrokenFleet) {
  TempDir dir;
  const fs::path fleet = dir.Path() / "fleet.json";
  // The vehicle entry has the key "adress" and no "number". The program is expected to exit with 1
  // and create no link.
  std::ofstream(fleet) << R"({"vehicles": [{"group": 1, "adress": 2}]})";
  const std::string command = std::string(VKT_BINARY_DIR "/tools/kbxsim/kbxsim --fleet ") + fleet.string() +
                              " --link " + (dir.Path() / "com1").string() + " >/dev/null 2>&1";
  // std::system runs the command through the shell and returns a wait status, which WEXITSTATUS
  // decodes.
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "com1")));
}

// A device given on the command line instead of a new pty: one end of a socat pair.
TEST(KbxsimProgramTest, ServesAGivenDevice) {
  TempDir dir;
  const fs::path a = dir.Path() / "a", b = dir.Path() / "b";
  const std::string socat = "/usr/bin/socat";
  ASSERT_TRUE(fs::exists(socat));
  // socat links two raw ptys at a and b, so bytes written to one come out of the other.
  std::vector<std::string> args = {socat, "pty,raw,echo=0,link=" + a.string(), "pty,raw,echo=0,link=" + b.string()};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, socat.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // Waits up to 200 * 10 ms for socat to create both links.
  for (int i = 0; i < 200 && !(fs::exists(a) && fs::exists(b)); ++i) ::usleep(10'000);

  {
    kbxsim::SimOptions options;
    options.devices = {a.string()};
    // Only the number is given, and the vehicle answers at group 1, address 1.
    kbxsim::Simulator sim(kbxsim::ParseFleet(nlohmann::json::parse(R"({"vehicles": [{"number": 77}]})")), options);
    sim.Start();
    test::ServerEnd server(b.string());
    ASSERT_TRUE(server.Open());
    EXPECT_EQ(server.PollOne(frame::kQuery, 1, 1).code, 0);
    EXPECT_EQ(server.Slot(1, 1).PojNr, 77);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace vkt
