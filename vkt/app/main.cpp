// vkt: the depot server. It works in the current folder, the depot folder, and takes no
// arguments. VKT_TEST_CLOCK_FILE names a file with a clock offset in seconds (tests only).
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/fileverinfo.h"
#include "vkt/app/form1.h"
#include "vkt/app/shifted_clock.h"
#include "vkt/app/console.h"

int main() {
  // A full disk must come back as a short write, and a closed socket as an error.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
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
