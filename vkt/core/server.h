// The depot server as the main window builds it: the configuration, the language table and the
// event log, the main loop with its timers, and the orderly end. Later subsystems join here.
// Main thread only, except RequestShutdown (any thread, also a signal watcher).
#pragma once

#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/main_loop.h"
#include "vkt/core/event_log.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"

namespace vkt {

class Server {
 public:
  // depot: the folder the server works in ("vkt.ini", "lng", "Logi", ...); version: the running
  // program's version text.
  Server(std::filesystem::path depot, std::string version, const Clock& clock = SystemClock::Instance());

  // Builds the server in start-up order and opens the first day log file.
  void Create();
  // Runs the main loop until SIGTERM or SIGINT (or RequestShutdown), then shuts down. Returns
  // the exit status.
  int Run();
  // Ends Run() through the orderly shutdown.
  void RequestShutdown();
  // Saves, writes the last entries and closes the day log file.
  void Shutdown();

  const std::string& Title() const { return title_; }
  TKonfiguracja& Konfiguracja() { return config_; }
  TJezyk& Jezyk() { return jezyk_; }
  TEventLog& Log() { return log_; }
  MainLoop& Loop() { return loop_; }

 private:
  std::string Now() const;
  void RefreshMoment();

  std::filesystem::path depot_;
  std::string version_;
  const Clock& clock_;
  TKonfiguracja config_;
  TJezyk jezyk_;
  TEventLog log_;
  MainLoop loop_;
  std::string title_;
  bool shut_down_ = false;
};

}  // namespace vkt
