/*
 * Builds, runs and shuts down the depot server on the main thread. Run blocks SIGTERM and SIGINT
 * first, starts a watcher thread that waits for them, and then calls Create and runs the main
 * loop. Create sets up its parts in a fixed order: mutexes, log, configuration, language, day log
 * file, report folder and timers. A stop signal posts RequestShutdown into the loop, so Shutdown
 * runs on the main thread. Shutdown is guarded by shut_down_, so it does its work once whether it
 * is reached through the posted request or after the loop ends.
 */
#include "vkt/core/server.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "common/named_mutex.h"
#include "common/system_info.h"
#include "common/text.h"
#include "vkt/core/day_log_header.h"

namespace vkt {

namespace {

// Create asks for each of these names once, in this order, before the log or the configuration is
// set up.
constexpr std::string_view kNamedMutexes[] = {kMutexLogQueue,     kMutexAntennaWrite,   kMutexAntennaRead,
                                              kMutexBlackBox,     kMutexReportStore,    kMutexRegisterUpdate,
                                              kMutexInRangeList,  kMutexTerminal};

// Blocks SIGTERM and SIGINT in this thread and every thread started after it, so that only the
// watcher below takes them.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // pthread_sigmask changes only the calling thread's mask, and new threads inherit it, so Run
  // calls this before it creates the watcher thread.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

}  // namespace

// depot_ and version_ are declared before config_, so both are set before config_ is built from
// them; making depot_ absolute stops later joins from depending on the working directory.
Server::Server(std::filesystem::path depot, std::string version, const Clock& clock)
    : depot_(std::filesystem::absolute(depot)),
      version_(std::move(version)),
      clock_(clock),
      config_(depot_ / "vkt.ini", version_) {}

// Uses the log's stored moment, not the clock, so calls between two refreshes give the same text.
std::string Server::Now() const {
  const auto now = log_.CurrentMoment();
  return ShortDate(now) + " " + LongTime(now);
}

void Server::RefreshMoment() { log_.SetCurrentMoment(clock_.Now()); }

void Server::Create() {
  RefreshMoment();
  for (auto name : kNamedMutexes) GetNamedMutex(name);
  title_ = "VKT " + version_ + " KBX-3x00P Zuzoduriro";
  log_.Attach(config_, jezyk_, depot_);
  log_.LoadAdminFile();

  // The sinks are set before Load so that messages from loading reach the event log; the text
  // source reads jezyk_ only when called, and jezyk_ is not loaded until the configuration has
  // named the language.
  config_.SetLogSink([this](const std::string& text, int kind) { log_.QueueNoPort(text, kind, false); });
  config_.SetTextSource([this](int n) { return jezyk_.Text(n); });
  // A failed load is reported on stderr and in the log, and start-up goes on with whatever config_
  // then holds.
  try {
    config_.Load();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vkt: konfig create: blad (%s)\n", e.what());
    log_.QueueNoPort(std::string("konfig create: blad ") + e.what(), log_kind::kErrorEvent, false);
  }
  if (config_.VktKztNorden) title_ += " konfiguracja KZT Norden";
  log_.SetTitle(title_);

  jezyk_.Load(config_.Language, depot_ / "lng");

  log_.SetHeaderSource({[] { return SystemLine(OsDescription(), OsUptimeSeconds()) + DriveLines(Drives()); },
                        [this] { return SerialLines(SerialPorts(ConfiguredSerialDevices(config_))); }});
  log_.OpenDayFile(DayFileReason::kStartUp, false, config_.IniPath());
  // IrdaMode forces the group count to zero after the day file has been opened with the loaded
  // settings.
  if (config_.IrdaMode()) config_.GroupsCount = 0;

  std::error_code ec;
  const std::filesystem::path raporty = depot_ / config_.Raporty;
  // The error_code forms keep failures from throwing; a folder that neither exists nor can be made
  // is logged as language text 60 followed by its path.
  if (!std::filesystem::is_directory(raporty, ec) && !std::filesystem::create_directories(raporty, ec))
    log_.QueueNoPort(jezyk_.Text(60) + raporty.string(), log_kind::kErrorEvent, false);

  loop_.SetErrorHandler([this](const std::string& text) { log_.QueueNoPort(text, log_kind::kErrorEvent, true); });
  // Entries are written about every 50 ms, and the moment that Now() reports moves about every 300
  // ms.
  loop_.AddTimer(std::chrono::milliseconds(50), [this] { log_.WritePending(); });
  loop_.AddTimer(std::chrono::milliseconds(300), [this] { RefreshMoment(); });
}

void Server::RequestShutdown() {
  // Posting keeps Shutdown on the main thread even when the watcher thread calls this.
  loop_.Post([this] {
    Shutdown();
    loop_.Quit();
  });
}

int Server::Run() {
  const sigset_t signals = StopSignals();
  // Waits in 200 ms slices so that request_stop is seen soon; a caught signal makes sigtimedwait
  // return its number, which is above zero, and the thread asks for shutdown once and ends.
  std::jthread watcher([this, signals](std::stop_token stop) {
    const timespec pause{0, 200'000'000};
    while (!stop.stop_requested()) {
      if (sigtimedwait(&signals, nullptr, &pause) > 0) {
        RequestShutdown();
        return;
      }
    }
  });
  Create();
  loop_.Run();
  // The jthread joins when it goes out of scope, so it must be stopped first.
  watcher.request_stop();
  Shutdown();  // when the loop ended some other way
  return 0;
}

void Server::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  RefreshMoment();
  // If Save or a log call throws, the rest of this block is skipped and one fixed entry is queued
  // in its place.
  try {
    log_.QueueNoPort(jezyk_.Text(121) + " " + Now(), log_kind::kErrorEvent, false);
    log_.QueueNoPort(jezyk_.Text(129) + " " + Now(), log_kind::kErrorEvent, false);
    config_.Save(false);
    log_.QueueNoPort(jezyk_.Text(122) + " " + Now(), log_kind::kErrorEvent, false);
    log_.QueueNoPort(jezyk_.Text(62) + " " + Now(), log_kind::kAdminError, false);
    log_.QueueNoPort(std::string(59, '='), log_kind::kAdmin, false);
    log_.QueueNoPort("", log_kind::kAdmin, false);
    log_.WritePending();
  } catch (const std::exception&) {
    log_.QueueNoPort("WYJATEK ZAMKNIECIA-ZAPIS INI  " + Now(), log_kind::kErrorEvent, false);
  }
  // Six more write passes, 10 ms apart, give entries still in the queue a chance to be written
  // before the day file closes.
  for (int i = 0; i < 6; ++i) {
    log_.WritePending();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  log_.CloseDayFile();
}

}  // namespace vkt
