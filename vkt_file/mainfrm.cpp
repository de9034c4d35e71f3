/*
 * Drives the window model. A one-second timer counts down from CheckTime and starts the normal
 * copy thread at zero, and in the waiting time after that run it starts at most one background run
 * per cycle. Copy threads report through callbacks that post each notification to the loop thread,
 * where the view and the log are updated and the observer is told. Every log line is masked, kept
 * in a bounded memo, appended through Utf8ToCp1250 with CRLF to the day's log file, and passed on.
 * FormClose stops and joins both threads and writes the settings back, and the destructor calls it
 * too.
 */
#include "vkt_file/mainfrm.h"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

#include "common/ini.h"
#include "common/text.h"
#include "vkt_file/ftp_url.h"

namespace vkt {
namespace fs = std::filesystem;

std::filesystem::path ChooseLogFileName(const fs::path& folder, const std::tm& today) {
  if (folder.empty()) return {};
  std::error_code ec;
  // create_directory is tried first, and create_directories only when that left no folder, for
  // example when parents are missing.
  if (!fs::is_directory(folder, ec)) {
    fs::create_directory(folder, ec);
    if (!fs::is_directory(folder, ec)) fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) return {};
  }
  // tm_year counts from 1900, so adding 1900 gives the four-digit year.
  const fs::path year = folder / fmt::format("Y{:04d}", today.tm_year + 1900);
  fs::create_directory(year, ec);
  // Example: when the day's names ending -00.txt and -01.txt exist, the loop returns the one
  // ending -02.txt.
  for (int n = 0; n < 100; ++n) {
    fs::path name = year / fmt::format("F{}{:02d}-{:02d}.txt", MonthLetter(today.tm_mon + 1), today.tm_mday, n);
    if (!fs::exists(name, ec)) return name;
  }
  return {};
}

TFormMain::TFormMain(Environment env) : env_(std::move(env)) {
  ini_path_ = env_.folder / (env_.program + ".ini");
  settings_.Read(TIniFile(ini_path_));
  // BaseFolder is set after Read, so the INI file cannot change it.
  settings_.BaseFolder = env_.folder;
  background_started_ = true;
  view_.Status = "Brak";
  view_.Status2.clear();
  log_folder_ = LogFolder(env_.folder);
  // The log file is chosen before the first Log, else the opening lines would reach only the memo.
  ChooseLogFile(LocalTime(env_.clock->Now()));
  Log(Stamp() + " *** Program started (ver." + env_.version + ") ***");
  const long up = env_.uptime_seconds;
  // Example: up = 90061 gives 01day - 01h 01m 01s, because the hour, minute and second parts wrap
  // at 24 and 60.
  Log(fmt::format("Czas pracy WINDOWS: {:02d}day - {:02d}h {:02d}m {:02d}s", up / 86400, up / 3600 % 24,
                  up / 60 % 60, up % 60));
  view_.Caption += " ver." + env_.version;
}

TFormMain::~TFormMain() { FormClose(); }

void TFormMain::SetObserver(Observer observer) {
  observer_ = std::move(observer);
  // Sends the current view at once, so a new observer does not wait for the next change.
  Changed();
}

std::string TFormMain::Stamp() const {
  const std::tm t = LocalTime(env_.clock->Now());
  return ShortDate(t) + " " + LongTime(t);
}

void TFormMain::Changed() {
  if (observer_.view) observer_.view(view_);
}

void TFormMain::ChooseLogFile(const std::tm& today) {
  log_day_ = today.tm_mday;
  log_file_ = ChooseLogFileName(log_folder_, today);
}

void TFormMain::Log(const std::string& text) {
  // Passwords in FTP addresses are masked before the line reaches the memo, the file or the
  // observer.
  const std::string line = Stamp() + " " + MaskFtpPasswords(text);
  // The memo keeps at least one line. With LogsCount 3 and three lines held, the oldest goes
  // before the new one is added.
  const size_t keep = static_cast<size_t>(std::max(settings_.LogsCount, 1));
  while (memo_.size() >= keep) memo_.pop_front();
  memo_.push_back(line);
  if (!log_file_.empty()) {
    // The file is opened for each line in append mode. If it cannot be opened, nothing is written
    // there, but the line still goes to the memo and the observer.
    std::ofstream out(log_file_, std::ios::binary | std::ios::app);
    out << Utf8ToCp1250(line) << "\r\n";
  }
  if (observer_.log) observer_.log(line);
}

void TFormMain::FormActivate() {
  for (const auto& arg : env_.args) {
    // Arguments are matched by substring, so any argument containing "-s" counts. The delayed
    // press checks closed_ because the window may close within the 100 ms.
    if (arg.find("-s") != std::string::npos && env_.after)
      env_.after(std::chrono::milliseconds(100), [this] {
        if (!closed_) btnStartClick();
      });
    if (arg.find("-h") != std::string::npos) Minimize();
  }
}

void TFormMain::Minimize() {
  view_.Hidden = true;
  Changed();
}

void TFormMain::TrayIconClick() {
  view_.Hidden = false;
  Changed();
  FormActivate();
}

void TFormMain::Timer1Timer() {
  if (closed_) return;
  const std::tm today = LocalTime(env_.clock->Now());
  // The log file follows the day even while copying is stopped.
  if (today.tm_mday != log_day_) ChooseLogFile(today);
  if (!started_) return;
  // The countdown only moves while no normal thread runs, so a long run does not eat into the wait
  // that follows it.
  if (!normal_) {
    --countdown_;
    view_.Status = "Waiting..." + std::to_string(countdown_);
    // background_started_ is cleared when a normal run starts, so a background run starts at most
    // once per countdown, on the first tick after the normal thread has gone. It starts as true,
    // so no background run comes before the first normal one.
    if (settings_.UseBackground && !background_ && !background_started_) {
      background_ = StartThread(true);
      background_started_ = true;
    }
  }
  // Example: with CheckTime 60 and a normal run just ended, the ticks show 59 down to 0. At 0 the
  // countdown restarts at 60 and the next normal thread starts.
  if (countdown_ == 0) {
    countdown_ = settings_.CheckTime;
    background_started_ = false;
    if (!normal_) normal_ = StartThread(false);
  }
  view_.Countdown = countdown_;
  Changed();
}

std::unique_ptr<TCopyThread> TFormMain::StartThread(bool background) {
  // Each callback runs on the copy thread and only posts the real work, so the form's state is
  // touched on the loop thread alone. The lambdas hold this, so the threads have to end before the
  // form does, which FormClose ensures.
  TCopyThread::Callbacks cb;
  auto post = env_.post;
  if (background) {
    cb.OnStart = [this, post] { post([this] { Log("--- Start checking (BackgroundMode) ---"); }); };
    cb.OnFinish = [this, post] { post([this] { BackgroundFinished(); }); };
    cb.OnProgress = [this, post](int a, int b) { post([this, a, b] { BackgroundProgress(a, b); }); };
    cb.OnStatus = [this, post](const std::string& a, const std::string& b) {
      post([this, a, b] { BackgroundStatus(a, b); });
    };
  } else {
    cb.OnStart = [this, post] { post([this] { NormalStarted(); }); };
    cb.OnFinish = [this, post] { post([this] { NormalFinished(); }); };
    cb.OnProgress = [this, post](int a, int b) { post([this, a, b] { NormalProgress(a, b); }); };
    cb.OnStatus = [this, post](const std::string& a, const std::string& b) {
      post([this, a, b] { NormalStatus(a, b); });
    };
  }
  cb.OnLog = [this, post](const std::string& line) { post([this, line] { Log(line); }); };
  auto thread = std::make_unique<TCopyThread>(settings_, background, std::move(cb), env_.copy_options);
  thread->Start();
  return thread;
}

void TFormMain::NormalStarted() { Log("--- Start checking ---"); }

void TFormMain::NormalFinished() {
  view_.StartEnabled = true;
  if (normal_) {
    // WaitFor joins the finished thread before it is dropped, and from the next tick the countdown
    // moves again.
    normal_->WaitFor();
    normal_.reset();
  }
  Log("--- End checking ---\r\n");
  Changed();
}

void TFormMain::NormalProgress(int overall, int file) {
  if (overall != -1) view_.Gauge1 = overall;
  if (file != -1) view_.Gauge2 = file;
  Changed();
}

void TFormMain::NormalStatus(const std::string& first, const std::string& second) {
  if (first != "NULL") {
    view_.Status = first;
    view_.TrayHint = first;
  }
  if (second != "NULL") view_.Status2 = second;
  Changed();
}

void TFormMain::BackgroundFinished() {
  if (background_) {
    background_->WaitFor();
    background_.reset();
  }
  Log("--- End checking (BackgroundMode) ---\r\n");
}

void TFormMain::BackgroundStatus(const std::string& first, const std::string& second) {
  // Background notifications go to the status bar, not to the main labels, and "NULL" leaves a
  // slot unchanged.
  if (first != "NULL") view_.StatBar[1] = first;
  if (second != "NULL") view_.StatBar[2] = second;
  Changed();
}

void TFormMain::BackgroundProgress(int overall, int file) {
  // The file's percentage wins over the overall one, and -1 means no value.
  const int p = file != -1 ? file : overall;
  if (p != -1) view_.StatBar[3] = fmt::format("Progress={}%", p);
  Changed();
}

void TFormMain::btnStartClick() {
  countdown_ = settings_.CheckTime;
  Log("Started");
  view_.Gauge1 = view_.Gauge2 = 0;
  view_.StartEnabled = false;
  view_.StopEnabled = view_.SyncNowEnabled = true;
  view_.TrayAnimated = true;
  started_ = true;
  view_.Started = true;
  view_.Countdown = countdown_;
  Changed();
}

void TFormMain::btnStopClick() {
  if (normal_) {
    normal_->Terminate();  // Start comes back when the thread reports its end
  } else {
    view_.StartEnabled = true;
  }
  // The background thread is only asked to stop, and BackgroundFinished drops it when it reports
  // its end.
  if (background_) background_->Terminate();
  Log("Stopped");
  view_.Status = "Brak";
  view_.TrayHint = "VKT_File";
  view_.StopEnabled = view_.SyncNowEnabled = false;
  view_.TrayAnimated = false;
  started_ = false;
  view_.Started = false;
  Changed();
}

void TFormMain::btnSyncNowClick() {
  // Setting 1 makes the next tick reach 0 and start a run, provided no normal thread is running
  // then.
  countdown_ = 1;
  view_.Countdown = countdown_;
  Changed();
}

bool TFormMain::Press(std::string_view button) {
  if (closed_) return false;
  if (button == "start" && view_.StartEnabled) {
    btnStartClick();
  } else if (button == "stop" && view_.StopEnabled) {
    btnStopClick();
  } else if (button == "syncnow" && view_.SyncNowEnabled) {
    btnSyncNowClick();
  } else {
    return false;
  }
  return true;
}

void TFormMain::FormClose() {
  if (closed_) return;
  closed_ = true;
  view_.TrayAnimated = false;
  // DisableFinish, Terminate and WaitFor run in that order, so each thread has ended before its
  // pointer is cleared.
  for (auto* thread : {&normal_, &background_}) {
    if (!*thread) continue;
    (*thread)->DisableFinish();
    (*thread)->Terminate();
    (*thread)->WaitFor();
    thread->reset();
  }
  Log(Stamp() + " - Zamkniecie programu");
  // The settings go back to the INI file only after both threads have ended.
  TIniFile ini(ini_path_);
  settings_.Write(ini);
  Changed();
}

}  // namespace vkt
