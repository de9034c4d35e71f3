#include "vkt_file/mainfrm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/text.h"

namespace vkt {
namespace {

namespace fs = std::filesystem;

// Runs the window on the test's thread: posted notifications wait in a queue until pumped.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vkt_file_form_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "src");
    std::ofstream(dir_ / "src" / "a.txt") << "a";
  }
  void TearDown() override {
    form_.reset();
    fs::remove_all(dir_);
  }

  void Ini(const std::string& text) { std::ofstream(dir_ / "vkt_file.ini", std::ios::binary) << text; }

  TFormMain& Make(std::vector<std::string> args = {}) {
    TFormMain::Environment env;
    env.folder = dir_;
    env.args = std::move(args);
    env.version = "1.2.3.4";
    env.uptime_seconds = 93784;  // 1 day, 2 h, 3 min, 4 s
    env.clock = &clock_;
    env.post = [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(task));
    };
    env.after = [this](std::chrono::milliseconds delay, std::function<void()> task) {
      EXPECT_EQ(delay.count(), 100);
      later_.push_back(std::move(task));
    };
    env.copy_options.pauses = false;
    form_ = std::make_unique<TFormMain>(env);
    return *form_;
  }

  // Runs posted notifications until pred holds (bounded).
  template <class Pred>
  bool PumpUntil(Pred pred) {
    for (int i = 0; i < 1000; ++i) {
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard lock(mutex_);
        tasks.swap(posted_);
      }
      for (auto& t : tasks) t();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  bool Logged(const std::string& text) const {
    for (const auto& l : form_->MemoLog())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  fs::path dir_;
  ManualClock clock_{ManualClock::LocalMoment(2024, 3, 5, 10, 0, 0)};
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::function<void()>> later_;
  std::unique_ptr<TFormMain> form_;
};

const char* kOneSection =
    "[Path]\r\nSectionsCount=1\r\nSrcDir01=src\r\nSrcMask01=*.txt\r\nDstDir01=dst\r\nSyncDir01=NONE\r\n"
    "[Main]\r\nCheckTime=3\r\n";

TEST_F(FormTest, StartUpLogsBannerUptimeAndOpensTheDayLogFile) {
  TFormMain& f = Make();
  EXPECT_EQ(f.View().Caption, "VKT_File ver.1.2.3.4");
  EXPECT_EQ(f.View().Status, "Brak");
  ASSERT_EQ(f.MemoLog().size(), 2u);
  EXPECT_EQ(f.MemoLog()[0], "2024-03-05 10:00:00 2024-03-05 10:00:00 *** Program started (ver.1.2.3.4) ***");
  EXPECT_EQ(f.MemoLog()[1], "2024-03-05 10:00:00 Czas pracy WINDOWS: 01day - 02h 03m 04s");
  EXPECT_EQ(f.LogFileName(), dir_ / "Logi" / "Y2024" / "FC05-00.txt");
  auto lines = ReadTextLines(f.LogFileName());
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->size(), 2u);

  // A new day opens a new file.
  clock_.Advance(std::chrono::hours(24));
  f.Timer1Timer();
  EXPECT_EQ(f.LogFileName().filename(), "FC06-00.txt");
}

TEST_F(FormTest, CountdownStartsARunAndItsEndGivesStartBack) {
  Ini(kOneSection);
  TFormMain& f = Make();
  f.btnStartClick();
  EXPECT_TRUE(Logged("Started"));
  EXPECT_FALSE(f.View().StartEnabled);
  EXPECT_TRUE(f.View().StopEnabled && f.View().SyncNowEnabled && f.View().TrayAnimated);
  f.Timer1Timer();
  EXPECT_EQ(f.View().Status, "Waiting...2");
  f.Timer1Timer();
  EXPECT_FALSE(f.NormalRunning());
  f.Timer1Timer();
  EXPECT_TRUE(f.NormalRunning());
  ASSERT_TRUE(PumpUntil([&] { return !f.NormalRunning(); }));
  EXPECT_TRUE(Logged("--- Start checking ---"));
  EXPECT_TRUE(Logged("--- End checking ---\r\n"));
  EXPECT_TRUE(f.View().StartEnabled);
  EXPECT_EQ(f.View().Gauge1, 100);
  EXPECT_TRUE(fs::exists(dir_ / "dst" / "a.txt"));
  // The countdown stood still during the run and restarted from "CheckTime".
  f.Timer1Timer();
  EXPECT_EQ(f.View().Status, "Waiting...2");
}

TEST_F(FormTest, BackgroundRunStartsOnTheFirstTickAfterTheNormalRun) {
  Ini("[Path]\r\nSectionsCount=2\r\nSrcDir01=src\r\nSrcMask01=*.txt\r\nDstDir01=dst\r\nSyncDir01=NONE\r\n"
      "SrcDir02=src\r\nSrcMask02=*\r\nDstDir02=bg\r\nSyncDir02=NONE\r\nBackgroundMode02=1\r\n");
  TFormMain& f = Make();
  f.btnStartClick();
  f.btnSyncNowClick();
  f.Timer1Timer();
  EXPECT_TRUE(f.NormalRunning());
  EXPECT_FALSE(f.BackgroundRunning());  // never before the first normal run
  ASSERT_TRUE(PumpUntil([&] { return !f.NormalRunning(); }));
  f.Timer1Timer();
  EXPECT_TRUE(f.BackgroundRunning());
  ASSERT_TRUE(PumpUntil([&] { return !f.BackgroundRunning(); }));
  EXPECT_TRUE(Logged("--- Start checking (BackgroundMode) ---"));
  EXPECT_TRUE(Logged("--- End checking (BackgroundMode) ---"));
  EXPECT_TRUE(Logged("Copying... 1/1 (BackgroundMode)"));
  EXPECT_EQ(f.View().StatBar[3], "Progress=100%");
  EXPECT_TRUE(fs::exists(dir_ / "bg" / "a.txt"));
  f.Timer1Timer();
  EXPECT_FALSE(f.BackgroundRunning());  // one background run a cycle
}

TEST_F(FormTest, StopAndButtonsObeyTheirState) {
  Ini(kOneSection);
  TFormMain& f = Make();
  EXPECT_FALSE(f.Press("stop"));
  EXPECT_FALSE(f.Press("syncnow"));
  EXPECT_TRUE(f.Press("start"));
  EXPECT_FALSE(f.Press("start"));
  EXPECT_FALSE(f.Press("format"));
  EXPECT_TRUE(f.Press("stop"));
  EXPECT_TRUE(Logged("Stopped"));
  EXPECT_TRUE(f.View().StartEnabled);
  EXPECT_FALSE(f.View().StopEnabled);
  EXPECT_EQ(f.View().TrayHint, "VKT_File");
  f.Timer1Timer();
  EXPECT_FALSE(f.NormalRunning());
}

TEST_F(FormTest, ArgumentsStartAndHideOnEveryActivation) {
  TFormMain& f = Make({"-s", "-h"});
  f.FormActivate();
  EXPECT_TRUE(f.View().Hidden);
  ASSERT_EQ(later_.size(), 1u);
  later_[0]();
  EXPECT_TRUE(f.View().Started);
  f.TrayIconClick();
  EXPECT_TRUE(f.View().Hidden);
  ASSERT_EQ(later_.size(), 2u);
  later_[1]();
  int started = 0;
  for (const auto& l : f.MemoLog()) started += l.ends_with(" Started");
  EXPECT_EQ(started, 2);
}

TEST_F(FormTest, CloseEndsRunsLogsAndWritesSettingsBack) {
  Ini(std::string(kOneSection) + "LogsCount=3\r\n");
  TFormMain& f = Make();
  f.btnStartClick();
  f.btnSyncNowClick();
  f.Timer1Timer();
  f.FormClose();
  EXPECT_FALSE(f.NormalRunning());
  EXPECT_EQ(f.MemoLog().size(), 3u);
  EXPECT_TRUE(f.MemoLog().back().ends_with(" - Zamkniecie programu"));
  TIniFile ini(dir_ / "vkt_file.ini");
  EXPECT_EQ(ini.ReadString("Main", "FtpConnTimeout", ""), "5000");
  EXPECT_EQ(ini.ReadString("Path", "SrcDir01", ""), "src");
  auto lines = ReadTextLines(f.LogFileName());
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->back().ends_with(" - Zamkniecie programu"));
}

}  // namespace
}  // namespace vkt
