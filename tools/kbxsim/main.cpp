// kbxsim: plays the buses' side of the serial link for tests and the demo.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "tools/kbxsim/simulator.h"
#include "tools/kbxsim/state_file.h"

namespace {

void Usage() {
  std::fputs(
      "usage: kbxsim --fleet FILE [--link PATH]... [--device PATH]... [--ports N]\n"
      "              [--state FILE] [--line-rate] [--frame-log N]\n"
      "Prints the line paths (space-separated) on the first line of standard output.\n"
      "SIGTERM or SIGINT ends it and removes its symlinks.\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vkt::kbxsim;
  std::string fleetPath, statePath;
  SimOptions options;
  options.ports = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--fleet") fleetPath = value();
    else if (arg == "--link") options.links.push_back(value());
    else if (arg == "--device") options.devices.push_back(value());
    else if (arg == "--state") statePath = value();
    else if (arg == "--ports") options.ports = std::atoi(value().c_str());
    else if (arg == "--frame-log") options.frameLogLimit = static_cast<size_t>(std::atol(value().c_str()));
    else if (arg == "--line-rate") options.lineRate = true;
    else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else {
      std::fprintf(stderr, "kbxsim: unknown option %s\n", arg.c_str());
      Usage();
      return 2;
    }
  }
  if (fleetPath.empty() || options.ports < 0 || options.ports > 8) {
    Usage();
    return 2;
  }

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
    if (!statePath.empty()) stateFile.emplace(simulator.State(), statePath);
    std::string line;
    for (const std::string& path : simulator.PortPaths()) line += (line.empty() ? "" : " ") + path;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    simulator.Start();
    int received = 0;
    sigwait(&signals, &received);
    simulator.Stop();
    if (stateFile) stateFile->Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kbxsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
