// The orderly end of the server and the restart of the computer. The end saves the vehicles and
// the settings, then stops the services, the new-file watcher, the master transmission, the
// transmission threads and the line display in that order, each step with its log line, and
// closes the synchroniser. The restart closes the synchroniser and runs [Reset] RebootCommand.
// Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vkt {

class CompanionPrograms;
class FleetRegister;
class LED_Matrix;
class TEventLog;
class TJezyk;
class TKonfiguracja;
class TMasterTrans;
class WorkerSync;
class transm;

class ShutdownSequence {
 public:
  struct Context {
    TEventLog& log;
    TJezyk& jezyk;
    TKonfiguracja& config;
    std::filesystem::path depot;
    CompanionPrograms& companions;
    WorkerSync& sync;
    std::function<std::string()> nowText;  // the window's current moment as text
  };
  // What the root stops, in this order; null parts are left out.
  struct Parts {
    FleetRegister* fleet = nullptr;
    std::function<void()> stopServices;
    std::function<void()> endWatcher;  // stops the new-file watcher and frees it
    TMasterTrans* master = nullptr;
    int slotsToServe = 0;              // the threads stopped with log lines; the rest just go
    int slots = 0;
    std::function<std::shared_ptr<transm>(int slot)> takeSlot;  // empties a slot
    LED_Matrix* ledMatrix = nullptr;
  };

  explicit ShutdownSequence(Context context) : c_(std::move(context)) {}

  // Runs once; later calls do nothing.
  void Run(const Parts& parts);
  bool Done() const { return done_; }
  // Closes the synchroniser; a failure is logged with failureText.
  void CloseSynchroniser(const char* failureText);
  // Logs the restart, closes the synchroniser and runs the reboot command; false (and the
  // failure logged) when the command did not succeed.
  bool RestartComputer();

 private:
  struct RebootResult {
    bool ok = false;
    std::string detail;
  };
  RebootResult RunRebootCommand(const std::string& command) const;

  Context c_;
  bool done_ = false;
};

}  // namespace vkt
