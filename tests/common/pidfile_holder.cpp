// A stand-in companion program: holds its pid file until SIGTERM, as the real ones do.
// Usage: pidfile_holder <name> <run folder>
#include <signal.h>

#include <cstdio>

#include "common/launcher.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  vkt::PidFile pid_file(argv[1], argv[2]);
  if (!pid_file.Owns()) return 3;
  int sig = 0;
  sigwait(&term, &sig);
  return 0;
}
