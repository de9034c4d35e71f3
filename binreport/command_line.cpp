/*
 * Reads binreport's arguments with getopt_long: only --help and --version are known, and each is
 * answered at once, with its exit status, by the shared printing helpers. Any other option is
 * refused the same way, and otherwise the first argument left is taken as the path.
 */
#include "binreport/command_line.h"

#include <getopt.h>

#include "common/command_line.h"

namespace vkt {
namespace {

constexpr ProgramText kBinreport{
    "binreport",
    "usage: binreport PATH [IGNORED...]\n",
    "Writes the configuration page PATH.html and the value line PATH.cfg (the extension of PATH\n"
    "replaced) beside a vehicle's configuration record PATH. Without PATH, or when PATH does not\n"
    "exist, it does nothing; an unreadable record gives a message and exit status 1.\n"
    "Arguments after PATH are ignored; \"--\" before a PATH that starts with \"-\".\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n",
};

// Starting at 256 keeps these values outside the range of any short option character.
enum LongOnly { kHelp = 256, kVersion };

}  // namespace

BinreportCommandLine ParseBinreportCommandLine(int argc, char** argv) {
  static const option kOptions[] = {
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  BinreportCommandLine line;
  // "+": options end at the path, so the arguments after it are never read as options.
  optind = 0;
  // The ':' after '+' silences getopt's own messages, so the refusal text comes only from
  // PrintRefusedOption.
  for (int c; (c = getopt_long(argc, argv, "+:", kOptions, nullptr)) != -1;) {
    switch (c) {
      case kHelp: line.exit = PrintHelp(kBinreport); return line;
      case kVersion: line.exit = PrintVersion(kBinreport); return line;
      // This catches '?' for an unknown option or a value given to a flag.
      default: line.exit = PrintRefusedOption(kBinreport, c, argv); return line;
    }
  }
  // Only the first remaining argument is kept; a "--" before it has already been skipped by
  // getopt.
  if (optind < argc) line.path = argv[optind];
  return line;
}

}  // namespace vkt
