/*
 * Parses the vkt command line with getopt_long and decides whether a folder may become a depot.
 * Long-only options get codes from 256 up, so they cannot clash with the character returned for
 * -d. Help, version, a refused option or a stray argument end the parse with exit set from the
 * matching print function. The other options only set flags for the caller.
 */
#include "vkt/app/command_line.h"

#include <getopt.h>

#include <system_error>

#include "common/command_line.h"

namespace vkt {
namespace {

constexpr ProgramText kVkt{
    "vkt",
    "usage: vkt [--depot DIR] [--init]\n"
    "       vkt [--depot DIR] --check\n"
    "       vkt [--depot DIR] --set-master-password | --new-api-key\n",
    "The depot server. It works in its depot folder, the current folder or DIR: the settings\n"
    "vkt.ini, the language files in lng/, the vehicle register in Data/, the day logs in Logi/,\n"
    "the data and report folders. It starts vkt_file beside itself and serves the operator\n"
    "console (by default http://127.0.0.1:8088/). SIGTERM or Ctrl-C stops it in order.\n"
    "\n"
    "  -d, --depot DIR  work in DIR instead of the current folder\n"
    "      --check      load the settings and the register, print the serial ports, services\n"
    "                   and folders the server would open and the problems found, and exit:\n"
    "                   0 without problems, 1 with; nothing is changed\n"
    "      --init       make a depot of a folder that holds no vkt.ini and is not empty\n"
    "      --set-master-password\n"
    "                   ask for a new master password on the terminal (twice, not shown),\n"
    "                   store its hash and exit\n"
    "      --new-api-key\n"
    "                   make a key for programs using the API, print it once, store its hash\n"
    "                   and exit\n"
    "      --help       print this help and exit\n"
    "      --version    print the version and exit\n",
};

// The values start at 256, above any single-byte short option character.
enum LongOnly { kCheck = 256, kInit, kHelp, kVersion, kSetMasterPassword, kNewApiKey };

}  // namespace

VktCommandLine ParseVktCommandLine(int argc, char** argv) {
  static const option kOptions[] = {
      {"depot", required_argument, nullptr, 'd'}, {"check", no_argument, nullptr, kCheck},
      {"init", no_argument, nullptr, kInit},      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion}, {"set-master-password", no_argument, nullptr, kSetMasterPassword},
      {"new-api-key", no_argument, nullptr, kNewApiKey}, {nullptr, 0, nullptr, 0},
  };
  VktCommandLine line;
  optind = 0;  // a fresh scan, also when called again (tests)
  // The leading colon in ":d:" makes getopt_long return ':' without a message of its own when -d
  // has no argument. Unknown options come back as '?', and both cases reach the default branch.
  for (int c; (c = getopt_long(argc, argv, ":d:", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'd': line.depot = optarg; break;
      case kCheck: line.check = true; break;
      case kInit: line.init = true; break;
      case kSetMasterPassword: line.setMasterPassword = true; break;
      case kNewApiKey: line.newApiKey = true; break;
      case kHelp: line.exit = PrintHelp(kVkt); return line;
      case kVersion: line.exit = PrintVersion(kVkt); return line;
      // Any code other than the listed ones is handed to PrintRefusedOption together with argv.
      default: line.exit = PrintRefusedOption(kVkt, c, argv); return line;
    }
  }
  // After the loop optind points at the first argument that is not an option. Any such argument is
  // a usage error, and only the first one is named.
  if (optind < argc) line.exit = PrintUsageError(kVkt, std::string("unexpected argument '") + argv[optind] + "'");
  return line;
}

std::optional<std::string> RefuseAsDepot(const std::filesystem::path& folder, bool init) {
  std::error_code ec;
  // With --init or an existing vkt.ini the folder is accepted with no further test. An error from
  // exists counts as no vkt.ini.
  if (init || std::filesystem::exists(folder / "vkt.ini", ec)) return std::nullopt;
  // The is_empty overload sets ec on failure and clears it on success. A folder that cannot be
  // read is therefore reported rather than taken as empty or full.
  const bool empty = std::filesystem::is_empty(folder, ec);
  if (ec) return "cannot read the folder " + folder.string() + ": " + ec.message();
  // An empty folder is accepted as a new depot.
  if (empty) return std::nullopt;
  return folder.string() + " holds no vkt.ini and is not empty; start vkt in the depot folder (--depot DIR), "
         "in an empty folder, or with --init to make a depot of this one";
}

}  // namespace vkt
