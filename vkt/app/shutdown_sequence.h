// The orderly end of the server and the restart of the computer. The end stops the services, the
// new-file watcher, the master transmission and the transmission threads in that order, saves the
// vehicles and the settings, lets the threads go and stops the line display, each step with its
// log line, and closes the synchroniser. The restart closes the synchroniser and runs [Reset] RebootCommand.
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
    std::function<void(int slot)> stopSlot;                     // stops a slot's thread and waits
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
  // Ends every part that books into the register.
  void StopWorkers(const Parts& parts);
  // The threads' steps with their log lines: the slots let their stopped threads go.
  void LetThreadsGo(const Parts& parts);

  Context c_;
  bool done_ = false;
};

}  // namespace vkt
