// TForm1 in this process, on a temporary depot with an injected clock: its main loop runs on a
// thread of its own, and the test drives the timers' handlers through that loop.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/text.h"
#include "tests/core/temp_folder.h"
#include "vkt/app/form1.h"

namespace vkt::test {

// The master side of a pseudo-terminal that a port of the server opens; nothing answers.
class SilentLine {
 public:
  SilentLine() {
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(fd_);
    ::unlockpt(fd_);
    path_ = ::ptsname(fd_);
  }
  ~SilentLine() { ::close(fd_); }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

class FormRig {
 public:
  // ini: the [Main] and other sections (LF line ends); every COM port not named in it leads
  // nowhere. An empty ini keeps the vkt.ini the test puts into Root() before Start.
  explicit FormRig(const std::string& ini, bool startMaster = false)
      : clock(ManualClock::LocalMoment(2024, 5, 10, 12, 0, 0)), startMaster_(startMaster) {
    std::filesystem::copy(std::filesystem::path(VKT_SOURCE_DIR) / "lng", Root() / "lng");
    if (ini.empty()) return;
    std::string text = ini;
    if (text.find("[Serial]") == std::string::npos) text += "[Serial]\n";
    for (int n = 1; n <= 8; ++n)
      if (text.find("COM" + std::to_string(n) + "=") == std::string::npos)
        text.insert(text.find("[Serial]\n") + 9, "COM" + std::to_string(n) + "=" + (Root() / "none").string() + "\n");
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteFileAtomic(Root() / "vkt.ini", crlf);
  }
  ~FormRig() {
    if (thread_.joinable()) {
      form->RequestConfirmedClose();
      thread_.join();
    }
    form.reset();
  }

  // Runs the server on the system clock instead of the manual one.
  void UseSystemClock() { systemClock_ = true; }

  void Start() {
    TForm1::Options o;
    o.depot = Root();
    o.version = "2.0.0.1";
    o.clock = systemClock_ ? &SystemClock::Instance() : static_cast<const Clock*>(&clock);
    o.timings.startupStepMs = 1;
    o.timings.staggerStart = false;
    o.startupPauseMs = 0;
    o.lookNewFileStartupStepMs = 1;
    o.startServices = false;
    o.startTimers = systemClock_;
    o.startMaster = startMaster_;
    o.raisePriority = false;
    form = std::make_unique<TForm1>(o);
    thread_ = std::thread([this] {
      form->FormCreate();
      form->Loop().Run();
    });
    On([] {});
  }
  // Runs f on the main loop and waits for it; a task that never ran (the loop had ended) fails
  // the test, so a check after it cannot pass on nothing.
  void On(const std::function<void()>& f) {
    bool ran = false;
    form->RunOnMainLoop([&] {
      f();
      ran = true;
    });
    if (!ran) ADD_FAILURE() << "the main loop ended before the task ran";
  }
  // The loop ended (the window closed).
  bool WaitClosed(std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!form->Loop().HasQuit() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!form->Loop().HasQuit()) return false;
    thread_.join();
    return true;
  }
  // The clock moves on and the 300 ms tick sees it.
  void Tick(std::chrono::system_clock::duration by = {}) {
    clock.Advance(by);
    On([this] { form->TSekundnikTimer(); });
  }
  std::string DayLog() {
    On([this] { form->ZapisLoguTimer(); });
    return DayLog(form->Log().DayFilePath());
  }
  static std::string DayLog(const std::filesystem::path& p) {
    auto bytes = ReadFileBytes(p);
    return bytes ? Cp1250ToUtf8(*bytes) : std::string();
  }
  std::string Text(int n) { return form->Jezyk().Text(n); }
  const std::filesystem::path& Root() const { return folder_.path(); }

  ManualClock clock;
  std::unique_ptr<TForm1> form;

 private:
  TempFolder folder_;
  bool startMaster_;
  bool systemClock_ = false;
  std::thread thread_;
};

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace vkt::test
