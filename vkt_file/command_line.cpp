/*
 * Parses the synchroniser's arguments with getopt_long. Help, version and every refused option or
 * stray argument end parsing with an exit code set in the result. Otherwise -s and -h become
 * window arguments, and --depot sets the working folder.
 */
#include "vkt_file/command_line.h"

#include <getopt.h>

#include "common/command_line.h"

namespace vkt {
namespace {

constexpr ProgramText kVktFile{
    "vkt_file",
    "usage: vkt_file [-s] [-h] [--depot DIR]\n",
    "The folder synchroniser: copies files between local folders and FTP servers by the copy\n"
    "sections of vkt_file.ini in its folder, the current folder or DIR, and shows its window as a\n"
    "page on loopback (by default http://127.0.0.1:8087/). vkt starts it as \"vkt_file -s -h\".\n"
    "\n"
    "  -s, --start       start synchronising at once\n"
    "  -h, --no-browser  open no browser on the page\n"
    "  -d, --depot DIR   work in DIR instead of the current folder\n"
    "      --help        print this help and exit\n"
    "      --version     print the version and exit\n",
};

// Long-only options start at 256, so their codes cannot collide with any single-character option.
enum LongOnly { kHelp = 256, kVersion };

}  // namespace

SyncCommandLine ParseSyncCommandLine(int argc, char** argv) {
  static const option kOptions[] = {
      {"start", no_argument, nullptr, 's'},   {"no-browser", no_argument, nullptr, 'h'},
      {"depot", required_argument, nullptr, 'd'}, {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0},
  };
  SyncCommandLine line;
  bool start = false, hidden = false;
  // Setting optind to 0 makes GNU getopt reinitialise, so the scan starts again from argv[1].
  optind = 0;  // a fresh scan, also when called again (tests)
  // The leading ':' makes a missing --depot argument come back as ':' rather than printing
  // getopt's own message; that case and '?' both fall to the default branch.
  for (int c; (c = getopt_long(argc, argv, ":shd:", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 's': start = true; break;
      case 'h': hidden = true; break;
      case 'd': line.depot = optarg; break;
      case kHelp: line.exit = PrintHelp(kVktFile); return line;
      case kVersion: line.exit = PrintVersion(kVktFile); return line;
      default: line.exit = PrintRefusedOption(kVktFile, c, argv); return line;
    }
  }
  // Positional arguments are not accepted; the first one is named in the usage error.
  if (optind < argc) {
    line.exit = PrintUsageError(kVktFile, std::string("unexpected argument '") + argv[optind] + "'");
    return line;
  }
  // Each flag is passed on once, "-s" before "-h", however often it was given.
  if (start) line.windowArgs.push_back("-s");
  if (hidden) line.windowArgs.push_back("-h");
  return line;
}

}  // namespace vkt
