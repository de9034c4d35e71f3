// The synchroniser's main window as a model: its buttons, gauges, status texts, log, status bar
// and tray state, the one-second timer with its countdown, and the copy threads it drives. The
// web page only draws what this holds. Copy threads report through Post, never directly.
// Main thread only (the loop thread that Post hands its tasks to).
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "vkt_file/copythread.h"
#include "vkt_file/settings.h"

namespace vkt {

// What the controls show.
struct TFormView {
  std::string Caption = "VKT_File";
  bool StartEnabled = true;
  bool StopEnabled = false;
  bool SyncNowEnabled = false;
  int Gauge1 = 0;  // over the sections of a run
  int Gauge2 = 0;  // the current file
  std::string Status;   // lblStatus, after "Zadanie:"
  std::string Status2;  // lblStatus2, "File/Action"
  std::array<std::string, 4> StatBar = {"Background status:", "", "", ""};
  std::string TrayHint = "VKT_File";
  bool TrayAnimated = false;
  bool Hidden = false;  // minimised to the tray
  bool Started = false;
  long long Countdown = 0;
};

class TFormMain {
 public:
  struct Environment {
    std::filesystem::path folder;  // the program folder: INI file, log folder rule, relative paths
    std::string program = "vkt_file";  // its INI file is <program>.ini
    std::vector<std::string> args;
    std::string version;
    long uptime_seconds = 0;
    const Clock* clock = &SystemClock::Instance();
    // Runs a task on the window's thread later (the copy threads' notifications).
    std::function<void(std::function<void()>)> post;
    // Runs a task on the window's thread after a delay.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    TCopyThread::Options copy_options;
  };
  struct Observer {
    std::function<void(const TFormView&)> view;
    std::function<void(const std::string&)> log;
  };

  explicit TFormMain(Environment env);
  ~TFormMain();
  TFormMain(const TFormMain&) = delete;
  TFormMain& operator=(const TFormMain&) = delete;

  void SetObserver(Observer observer);

  // The window became active: "-s" presses Start after 100 ms, "-h" hides the window.
  void FormActivate();
  void Timer1Timer();
  void btnStartClick();
  void btnStopClick();
  void btnSyncNowClick();
  void TrayIconClick();
  void Minimize();
  // A button pressed from the page, obeying its enabled state; false when it is disabled or unknown.
  bool Press(std::string_view button);
  // Ends both threads, logs the closing line and writes the settings back. Runs once.
  void FormClose();

  const TFormView& View() const { return view_; }
  const std::deque<std::string>& MemoLog() const { return memo_; }
  const std::filesystem::path& LogFileName() const { return log_file_; }
  const TSyncSettings& Settings() const { return settings_; }
  bool NormalRunning() const { return normal_ != nullptr; }
  bool BackgroundRunning() const { return background_ != nullptr; }

 private:
  void ChooseLogFile(const std::tm& today);
  void Log(const std::string& text);
  std::string Stamp() const;
  void Changed();
  std::unique_ptr<TCopyThread> StartThread(bool background);

  // Notifications of the copy threads.
  void NormalStarted();
  void NormalFinished();
  void NormalProgress(int overall, int file);
  void NormalStatus(const std::string& first, const std::string& second);
  void BackgroundFinished();
  void BackgroundStatus(const std::string& first, const std::string& second);
  void BackgroundProgress(int overall, int file);

  Environment env_;
  Observer observer_;
  TSyncSettings settings_;
  std::filesystem::path ini_path_;
  std::filesystem::path log_folder_;
  std::filesystem::path log_file_;
  int log_day_ = 0;
  TFormView view_;
  std::deque<std::string> memo_;
  long long countdown_ = 0;
  bool started_ = false;
  bool background_started_ = true;  // no background run before the first normal one
  std::unique_ptr<TCopyThread> normal_;
  std::unique_ptr<TCopyThread> background_;
  bool closed_ = false;
};

// The log file of a day: <folder>/Y<year>/F<month letter><day>-<nn>.txt with the first number
// 00..99 not yet taken. The folders are created when missing. Empty when folder is empty or
// cannot be created, or all hundred names exist.
std::filesystem::path ChooseLogFileName(const std::filesystem::path& folder, const std::tm& today);

}  // namespace vkt
