// The four programs' command lines as a user meets them: --help and --version answer on standard
// output and touch nothing, an unknown option gets the usage on standard error and status 2.
#include <gtest/gtest.h>

#include "common/fileverinfo.h"
#include "tests/programs/program_run.h"

namespace vkt {
namespace {

using testing::RunProgram;
using testing::Snapshot;

struct Program {
  const char* name;
  const char* path;
};

// Each path comes from a build-time macro, one per program, and the tests below run all four
// programs.
const Program kPrograms[] = {
    {"vkt", VKT_PROGRAM},
    {"vkt_file", VKT_FILE_PROGRAM},
    {"binreport", BINREPORT_PROGRAM},
    {"kbxsim", KBXSIM_PROGRAM},
};

TEST(CommandLine, HelpAndVersionAnswerAndTouchNothing) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    TempFolder folder;
    const auto help = RunProgram(folder.path(), {p.path, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    // The help text must start with "usage: " plus the program name and a space, and it must
    // mention --version.
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + p.name + " ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    // Answered before anything else, whatever follows.
    const auto version = RunProgram(folder.path(), {p.path, "--version", "--depot", "/nonexistent"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string(p.name) + " " + VKT_VERSION_STRING + "\n");
    // The version read from the program file itself must equal the version it prints.
    EXPECT_EQ(GetFileVerInfo(p.path), VKT_VERSION_STRING);
    EXPECT_EQ(version.err, "");

    // Each run happens inside a fresh TempFolder, and nothing may be left there afterwards.
    EXPECT_TRUE(Snapshot(folder.path()).empty()) << "left something in the current folder";
  }
}

TEST(CommandLine, UnknownOptionsGetTheUsageOnStandardErrorAndStatus2) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // --help=yes is refused and reported as '--help', since --help takes no value.
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--help=yes"}, "unknown option '--help'"},
      {{"-q"}, "unknown option '-q'"},
  };
  for (const Program& p : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + " " + c.args[0]);
      TempFolder folder;
      std::vector<std::string> args{p.path};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const auto run = RunProgram(folder.path(), args);
      EXPECT_EQ(run.exitCode, 2);
      // Nothing goes to standard output on this error.
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find(std::string(p.name) + ": " + c.message), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(std::string("usage: ") + p.name), std::string::npos) << run.err;
      EXPECT_TRUE(Snapshot(folder.path()).empty());
    }
  }
}

TEST(CommandLine, ValuesAndArgumentsAreChecked) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {VKT_PROGRAM, {"--depot"}, "option '--depot' needs a value"},
      {VKT_PROGRAM, {"--check", "extra"}, "unexpected argument 'extra'"},
      {VKT_FILE_PROGRAM, {"-s", "-h", "extra"}, "unexpected argument 'extra'"},
      {VKT_FILE_PROGRAM, {"-d"}, "option '-d' needs a value"},
      {KBXSIM_PROGRAM, {"--fleet", "f.json", "--ports", "9"}, "bad number '9'"},
      {KBXSIM_PROGRAM, {"--fleet", "f.json", "--frame-log", "12x"}, "bad number '12x'"},
      {KBXSIM_PROGRAM, {"--ports", "2"}, "--fleet FILE is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    TempFolder folder;
    std::vector<std::string> args{c.program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = RunProgram(folder.path(), args);
    EXPECT_EQ(run.exitCode, 2);
    // Only the message is checked here, not the usage text.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(Snapshot(folder.path()).empty());
  }
}

TEST(CommandLine, BinreportTakesOptionsOnlyBeforeItsPath) {
  TempFolder folder;
  // The server appends its language code; after the path nothing is an option.
  const auto run = RunProgram(folder.path(), {BINREPORT_PROGRAM, "missing.bin", "--frobnicate"});
  // A missing file still gives status 0 and no error output, so the trailing --frobnicate is not
  // taken as an option.
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  // "--" ends the options, so -missing.bin is read as a path.
  const auto dashed = RunProgram(folder.path(), {BINREPORT_PROGRAM, "--", "-missing.bin"});
  EXPECT_EQ(dashed.exitCode, 0);
  EXPECT_EQ(dashed.err, "");
}

TEST(CommandLine, VktRefusesToMakeADepotOfAFolderThatHoldsOtherThings) {
  TempFolder folder;
  { std::ofstream(folder.path() / "notes.txt") << "mine"; }
  const auto before = Snapshot(folder.path());
  const auto run = RunProgram(folder.path(), {VKT_PROGRAM});
  // A folder holding a stray file and no vkt.ini makes vkt stop with status 1 and point the user
  // to --init.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("holds no vkt.ini and is not empty"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--init"), std::string::npos) << run.err;
  EXPECT_EQ(Snapshot(folder.path()), before);

  // A --depot folder that does not exist is refused as well, and nothing is created.
  const auto missing = RunProgram(folder.path(), {VKT_PROGRAM, "--depot", (folder.path() / "nowhere").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot work in"), std::string::npos) << missing.err;
  EXPECT_EQ(Snapshot(folder.path()), before);
}

}  // namespace
}  // namespace vkt
