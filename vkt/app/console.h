// The operator console of the depot server: the main window's controls over TForm1, the event
// feed that carries every change of them to the pages, and the HTTP server. Its tick on the main
// loop repaints the group views, copies the window into the feed's sections and runs the
// commands the pages send. Every viewer (page load) has its own view of the window: before a
// command of a viewer the window takes that viewer's view, and each viewer's sections of the feed
// are its own; the service mode, the dialogs of the password and the close are the server's.
// Construction and Stop: the thread that owns TForm1 (Stop removes the timers on the main loop
// while it runs). Everything else runs on the main loop.
// Large because: every control of the window has its command and its feed section here, each
// kept per viewer; a split by page part is still open.
#pragma once

#include <atomic>

#include <nlohmann/json_fwd.hpp>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vkt/core/jezyk.h"
#include "vkt/ui/console_feed.h"
#include "vkt/ui/console_server.h"
#include "vkt/ui/console_viewers.h"
#include "vkt/app/depot_api.h"
#include "vkt/app/link_quality.h"
#include "vkt/app/vehicle_snapshot.h"
#include "vkt/ui/main_window.h"

namespace vkt {

class TForm1;

class TConsole {
 public:
  static constexpr int kTickMs = 150;  // one lamp period of the port panels

  explicit TConsole(TForm1& form);
  ~TConsole();
  TConsole(const TConsole&) = delete;
  TConsole& operator=(const TConsole&) = delete;

  // Schedules the console's start on the main loop (it runs once the window has been created).
  // port < 0: [Console] Port of the configuration.
  void StartWhenCreated(int port = -1);
  // On the main loop: builds the window over the created server and starts serving; false when
  // it cannot listen yet, and then it tries again, less and less often, until it can.
  bool Start(int port = -1);
  void Stop();

  // On the main loop: repaint what changed and publish it; every kTickMs while a page watches,
  // otherwise on the server's 300 ms tick.
  void Tick();
  // On the main loop: the tick runs on its own timer (a page watched within the last seconds).
  bool Ticking() const;
  // On any thread but the main loop: a command text from a page at a client address; the
  // answer's JSON text (empty when the main loop has ended). A password typed into the dialog is
  // checked (or hashed) by the server's password gate before the window sees the verdict.
  std::string RunCommand(const std::string& command, const std::string& address = "127.0.0.1",
                         const std::string& viewer = {});

  ConsoleFeed& Feed() { return feed_; }
  ConsoleServer* Server() const { return server_.get(); }
  MainWindow* Window() const { return window_.get(); }
  ConsoleViewers& Viewers() { return viewers_; }

 private:
  bool Listen();
  void RetryListen();
  std::string Execute(const std::string& command);
  // On the main loop: runs with the viewer's view in the window and keeps what it changed.
  std::string AsViewer(const std::string& viewer, const std::string& address, const std::function<std::string()>& run);
  std::set<int> WatchedTabs() const;
  bool MarkSelections();
  void Restore(MainWindow& window, const nlohmann::json& command);
  void ToModelPoint(int tab, int& x, int& y) const;
  // The slot of the vehicle of group and address in a tab's view, or -1.
  int SlotOf(int tab, int group, int address) const;
  void DropIdleViewers();
  void PublishViewers();
  // shared: the server's part of the window by the language it is read in, made once a tick.
  void PublishViewer(const std::string& viewer, std::map<std::string, nlohmann::json>& shared);
  nlohmann::json SharedWindow() const;
  std::string RunPassword(const std::string& command, const std::string& entry, const std::string& address,
                          const std::string& viewer);
  void PublishPorts();
  void PublishLogs();
  void PublishTiles(const std::set<int>& tabs);
  void Publish(const std::string& section, std::string value, const std::string& change = {});

  TForm1& form_;
  ConsoleFeed feed_{1024, 8};
  LanguageTables languages_;
  std::unique_ptr<MainWindow> window_;
  ConsoleViewers viewers_;
  // Who opened the service mode and the password dialog, and when: the page shows it to all.
  std::string serviceFrom_, serviceAt_, passwordFrom_;
  std::vector<std::string> importProblems_;
  std::unique_ptr<ConsoleServer> server_;
  DepotApi api_;
  VehicleSnapshot vehicles_;
  LinkQuality links_;
  // The password dialog's verdict and a new password's hash, made off the main loop for the
  // command that runs now.
  std::optional<bool> verdict_;
  std::string newHash_;
  std::atomic<bool> masterDefault_{false};
  int tickTimer_ = 0;
  // Where the server listens, and the retry while it cannot.
  static constexpr std::chrono::seconds kMaxListenWait{60};
  std::string listenBind_;
  int listenPort_ = 0;
  int listenRetry_ = 0;
  std::chrono::seconds listenWait_{1};
  unsigned lastRepaints_ = ~0u;
  std::set<int> paintedTabs_;
  std::map<int, unsigned> paintedLayouts_;
  std::map<std::string, std::string> published_;
  struct LogState {
    uint64_t changes = ~uint64_t{0};
    size_t size = 0;
  };
  std::map<std::string, LogState> logs_;
};

}  // namespace vkt
