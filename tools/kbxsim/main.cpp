// kbxsim: plays the buses' side of the serial link for tests and the demo.
#include <getopt.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "common/command_line.h"
#include "tools/kbxsim/simulator.h"
#include "tools/kbxsim/state_file.h"

namespace {

// Program name, usage line and help text handed to the shared PrintHelp, PrintUsageError,
// PrintVersion and PrintRefusedOption helpers.
constexpr vkt::ProgramText kKbxsim{
    "kbxsim",
    "usage: kbxsim --fleet FILE [--link PATH]... [--device PATH]... [--ports N]\n"
    "              [--state FILE] [--line-rate] [--frame-log N] [--capture FILE]\n",
    "Plays the buses' side of the serial link on pseudo-terminals (or given devices).\n"
    "Prints the line paths (space-separated) on the first line of standard output.\n"
    "SIGTERM or SIGINT ends it and removes its symlinks.\n"
    "\n"
    "  --fleet FILE     the fleet (JSON); required\n"
    "  --link PATH      symlink to the pty of the next port (repeatable)\n"
    "  --device PATH    serve an existing device instead of a new pty (repeatable)\n"
    "  --ports N        number of ports, 0 to 8 (default: one per --link/--device, at least 1)\n"
    "  --state FILE     JSON state file, replaced whenever the state changed\n"
    "  --line-rate      pace every byte as a 115200-baud 8N1 line would\n"
    "  --frame-log N    request frames kept per port in the state (default 2000)\n"
    "  --capture FILE   write every chunk read from the lines, stamped, with the line's stop bits\n"
    "  -h, --help       print this help and exit\n"
    "      --version    print the version and exit\n",
};

// A whole decimal number, or nothing.
std::optional<long> Number(const char* text) {
  char* end = nullptr;
  // strtol sets errno on overflow, and end shows whether any digit was read and whether anything
  // follows: "12" gives 12, while "", "12x" and an out-of-range number give nothing; a sign is
  // left for the caller to judge.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vkt::kbxsim;
  // The codes start at 256, so none can equal a character that a short option returns.
  enum { kFleet = 256, kLink, kDevice, kPorts, kState, kLineRate, kFrameLog, kCapture, kVersion };
  static const option kOptions[] = {
      {"fleet", required_argument, nullptr, kFleet},       {"link", required_argument, nullptr, kLink},
      {"device", required_argument, nullptr, kDevice},     {"ports", required_argument, nullptr, kPorts},
      {"state", required_argument, nullptr, kState},       {"line-rate", no_argument, nullptr, kLineRate},
      {"frame-log", required_argument, nullptr, kFrameLog}, {"capture", required_argument, nullptr, kCapture},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},         {nullptr, 0, nullptr, 0},
  };
  std::string fleetPath, statePath;
  SimOptions options;
  // Zero lets the port count follow the --link and --device lists, since Simulator takes the
  // largest of this, their lengths and 1.
  options.ports = 0;
  // The leading ':' makes getopt_long return ':' rather than '?' for a missing argument and keeps
  // it silent; both cases end in the default branch.
  for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
    switch (c) {
      case kFleet: fleetPath = optarg; break;
      case kLink: options.links.push_back(optarg); break;
      case kDevice: options.devices.push_back(optarg); break;
      case kState: statePath = optarg; break;
      case kLineRate: options.lineRate = true; break;
      case kCapture: options.capture = optarg; break;
      case kPorts:
      case kFrameLog: {
        const std::optional<long> n = Number(optarg);
        // --ports must be 0 to 8 and --frame-log any non-negative number; a --frame-log of 0 keeps
        // no frames but still counts them.
        if (!n || *n < 0 || (c == kPorts && *n > 8))
          return vkt::PrintUsageError(kKbxsim, std::string("bad number '") + optarg + "'");
        if (c == kPorts) options.ports = static_cast<int>(*n);
        else options.frameLogLimit = static_cast<size_t>(*n);
        break;
      }
      case 'h': return vkt::PrintHelp(kKbxsim);
      case kVersion: return vkt::PrintVersion(kKbxsim);
      default: return vkt::PrintRefusedOption(kKbxsim, c, argv);
    }
  }
  if (optind < argc) return vkt::PrintUsageError(kKbxsim, std::string("unexpected argument '") + argv[optind] + "'");
  if (fleetPath.empty()) return vkt::PrintUsageError(kKbxsim, "--fleet FILE is required");

  // The signals are taken by sigwait below; every thread started later inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    Simulator simulator(LoadFleet(fleetPath), options);
    std::optional<StateFile> stateFile;
    // Created before Start, so it is in place before the loop records any frame.
    if (!statePath.empty()) stateFile.emplace(simulator.State(), statePath);
    std::string line;
    // All paths go on one space-separated line, flushed at once, so a parent reading a pipe learns
    // where to connect before any frame is served.
    for (const std::string& path : simulator.PortPaths()) line += (line.empty() ? "" : " ") + path;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    simulator.Start();
    int received = 0;
    // Returns on the first of SIGTERM, SIGINT or SIGHUP; which one came is not used.
    sigwait(&signals, &received);
    // The loop is joined first, so the simulator changes nothing in the state after the state file
    // stops.
    simulator.Stop();
    if (stateFile) stateFile->Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kbxsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
