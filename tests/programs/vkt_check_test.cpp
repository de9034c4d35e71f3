// vkt --check reads a depot as the server would at start and changes nothing in it; each kind of
// problem it knows makes it say so and end with status 1.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "common/text.h"
#include "tests/programs/program_run.h"

namespace vkt {
namespace {

using testing::RunProgram;
using testing::Snapshot;

// A depot with the language files whose ports point at devices that do not exist, unless
// `devices` names others. extraIni follows the [Main] keys.
void MakeDepot(const std::filesystem::path& depot, const std::string& extraIni,
               const std::map<int, std::string>& devices = {}) {
  std::filesystem::copy(std::filesystem::path(VKT_SOURCE_DIR) / "lng", depot / "lng");
  std::string ini = "[Main]\r\nNrVKT=3\r\nGroupsCount=1\r\nGroup1=4\r\n";
  ini += extraIni;
  ini += "[Serial]\r\n";
  for (int n = 1; n <= 8; ++n)
    ini += "COM" + std::to_string(n) + "=" +
           (devices.count(n) ? devices.at(n) : "/dev/vkt-check-absent-" + std::to_string(n)) + "\r\n";
  ASSERT_TRUE(WriteFileAtomic(depot / "vkt.ini", ini));
}

TEST(VktCheck, ReportsWhatItWouldOpenAndChangesNothing) {
  TempFolder depot, elsewhere;
  // Loading these at start would restore the backup of another version and drop the obsolete
  // section: the check must leave both files as they are.
  MakeDepot(depot.path(), "[TWX5000]\r\nEnableTWX=1\r\n");
  ASSERT_TRUE(WriteFileAtomic(depot.path() / "vkt.ini_bck", "[Main]\r\nVktVersion=1.0.0.0\r\nNrVKT=9\r\n"));
  const auto before = Snapshot(depot.path());

  const auto run = RunProgram(elsewhere.path(), {VKT_PROGRAM, "--depot", depot.path().string(), "--check"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  for (const std::string expected :
       {"depot: " + depot.path().string(), std::string("port 1 p-1: COM1 /dev/vkt-check-absent-1 (absent"),
        std::string("console: 127.0.0.1:8088"), std::string("location service: *:8090"),
        std::string("terminal service: *:8091"), "folder Raporty: " + (depot.path() / "Raporty").string(),
        std::string("group 1: 4 vehicles"), std::string("no problems found")})
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  EXPECT_EQ(Snapshot(depot.path()), before);
  EXPECT_TRUE(Snapshot(elsewhere.path()).empty());
}

TEST(VktCheck, NamesEachProblemAndEndsWithStatus1) {
  struct Case {
    const char* name;
    std::string ini;                                            // added to [Main] or as sections
    std::map<int, std::string> devices;                         // COM number to device
    std::function<void(const std::filesystem::path&)> prepare;  // files beside the settings
    std::string problem;
  };
  const Case cases[] = {
      {"missing language", "Language=xyz\r\n", {}, nullptr, "VKT-xyz.lng is missing"},
      {"file as device", "", {{1, "vkt.ini"}}, nullptr, "port 1: vkt.ini is not a serial device"},
      {"shared device", "", {{1, "/dev/null"}, {2, "/dev/null"}}, nullptr, "ports 1 and 2 both open /dev/null"},
      {"shared TCP port", "[Terminal]\r\nPort=8088\r\n", {}, nullptr,
       "console and terminal service both use TCP port 8088"},
      {"bad bind", "[Console]\r\nBind=localhost\r\n", {}, nullptr, "console: \"localhost\" is not an IP address"},
      {"folder out of reach", "[Paths]\r\nRaporty=vkt.ini/Raporty\r\n", {}, nullptr,
       "/vkt.ini/Raporty cannot be created"},
      {"broken register", "", {},
       [](const std::filesystem::path& d) {
         std::filesystem::create_directory(d / "Data");
         ASSERT_TRUE(WriteFileAtomic(d / "Data" / "GR1.bin", "xyz"));
       },
       "GR1.bin: brak znacznika GZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder depot;
    MakeDepot(depot.path(), c.ini, c.devices);
    if (c.prepare) c.prepare(depot.path());
    const auto before = Snapshot(depot.path());
    const auto run = RunProgram(depot.path(), {VKT_PROGRAM, "--check"});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("problem"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.problem), std::string::npos) << c.problem << "\n" << run.out;
    EXPECT_EQ(Snapshot(depot.path()), before);
  }
}

TEST(VktCheck, CallsAFolderWithOtherThingsNoDepot) {
  TempFolder folder;
  { std::ofstream(folder.path() / "notes.txt") << "mine"; }
  const auto run = RunProgram(folder.path(), {VKT_PROGRAM, "--check"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("holds no vkt.ini and is not empty"), std::string::npos) << run.out;
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "vkt.ini"));
}

}  // namespace
}  // namespace vkt
