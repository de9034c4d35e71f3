// vkt: the depot server. It works in its depot folder, the current folder or --depot DIR
// (vkt --help); "--set-master-password" and "--new-api-key" set those secrets and end.
// VKT_TEST_CLOCK_FILE names a file with a clock offset in seconds (tests only).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/descriptor_limit.h"
#include "common/fileverinfo.h"
#include "vkt/app/command_line.h"
#include "vkt/app/console.h"
#include "vkt/app/depot_check.h"
#include "vkt/app/form1.h"
#include "vkt/app/shifted_clock.h"
#include "vkt/core/secret_commands.h"

int main(int argc, char** argv) {
  const vkt::VktCommandLine line = vkt::ParseVktCommandLine(argc, argv);
  if (line.exit) return *line.exit;
  // Everything relative, and the programs started from here, work in the depot folder.
  if (!line.depot.empty() && ::chdir(line.depot.c_str()) != 0) {
    std::fprintf(stderr, "vkt: cannot work in %s: %s\n", line.depot.c_str(), std::strerror(errno));
    return 1;
  }
  if (line.setMasterPassword) return vkt::SetMasterPasswordCommand(std::filesystem::current_path());
  if (line.newApiKey) return vkt::NewApiKeyCommand(std::filesystem::current_path());
  if (line.check) return vkt::PrintDepotCheck(vkt::CheckDepot(std::filesystem::current_path(), vkt::OwnVersion()), stdout);
  if (const auto refusal = vkt::RefuseAsDepot(std::filesystem::current_path(), line.init)) {
    std::fprintf(stderr, "vkt: %s\n", refusal->c_str());
    return 1;
  }
  // A full disk must come back as a short write, and a closed socket as an error.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  // Web clients get only what leaves the depot's own reserve free; the higher the limit, the more.
  vkt::RaiseDescriptorLimit();
  std::unique_ptr<vkt::ShiftedClock> testClock;
  if (const char* file = std::getenv("VKT_TEST_CLOCK_FILE"); file && *file)
    testClock = std::make_unique<vkt::ShiftedClock>(file);
  vkt::TForm1::Options options;
  options.depot = std::filesystem::current_path();
  options.version = vkt::OwnVersion();
  options.clock = testClock.get();
  vkt::TForm1 form(options);
  // The operator console starts once the window exists and stops before the window goes.
  vkt::TConsole console(form);
  console.StartWhenCreated();
  return form.Run();
}
