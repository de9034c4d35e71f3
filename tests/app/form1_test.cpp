// TForm1 in this process: the group tabs of the start-up, the 300 ms tick across midnight and
// clock jumps, the replacement of a hung transmission thread, the minute tick's schedule, the
// daily reset with its restart, the close confirmation with the orderly shutdown, and the port
// panels' lamp timer that runs only while watched.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "common/ini.h"
#include "tests/app/form1_rig.h"
#include "vkt/core/texts.h"
#include "vkt/fleet/grupa.h"
#include "vkt/link/tran.h"

namespace vkt::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Groups 5 and 6 are configured. Group 5, with three vehicles, gets a visible tab after the
// all-groups tab, and group 6, with Group6=0, gets a hidden one.
TEST(Form1, GroupTabsTakeTheirCaptionsAndHiddenStateFromTheSettings) {
  FormRig rig("[Main]\nFirstGroup=5\nGroupsCount=2\nGroup5=3\nGroup6=0\nFileGroup5=1\n");
  rig.Start();
  rig.On([&] {
    const auto& tabs = rig.form->GroupTabs();
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(tabs[0].caption, rig.Text(text::kAllGroups));
    EXPECT_EQ(tabs[1].caption, rig.Text(text::kGroupAbbreviation) + "5-INNE");
    EXPECT_TRUE(tabs[1].tabVisible);
    EXPECT_FALSE(tabs[2].tabVisible);
    EXPECT_EQ(tabs[1].view->Count(), 3);
  });
  rig.Tick(1s);
  rig.Tick(1s);  // the tick renames the tabs once it has counted a second
  rig.On([&] {
    const auto& tabs = rig.form->GroupTabs();
    // After the tick the group tab carries a marker and a bracketed count, and the all-groups tab
    // a count too; both counts are 0 here.
    EXPECT_EQ(tabs[1].caption, rig.Text(text::kGroupAbbreviation) + "5*(0)");
    EXPECT_EQ(tabs[0].caption, rig.Text(text::kAllGroups) + " (0)");
    EXPECT_FALSE(rig.form->ServiceMode());
  });
}

// Each stray file is named after a file the server replaces (the ini, its backup, the password
// file, a group's data file) with .tmp added. GR99 is not a configured group, yet its leftover is
// removed as well, while notes.tmp, which matches none of these names, stays.
TEST(Form1, StartRemovesTheTemporaryFilesOfReplacesACrashCutShort) {
  FormRig rig("[Main]\nGroupsCount=1\n");
  const std::vector<std::filesystem::path> stray = {rig.Root() / "vkt.ini.tmp", rig.Root() / "vkt.ini_bck.tmp",
                                                    rig.Root() / "vkt.pwd.tmp", rig.Root() / "Data/GR99.bin.tmp"};
  std::filesystem::create_directories(rig.Root() / "Data");
  for (const auto& p : stray) ASSERT_TRUE(WriteFileAtomic(p, "half"));
  ASSERT_TRUE(WriteFileAtomic(rig.Root() / "Data/notes.tmp", "not ours"));
  rig.Start();
  for (const auto& p : stray) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  EXPECT_TRUE(std::filesystem::exists(rig.Root() / "Data/notes.tmp"));
}

// Irda=1 with no groups leaves only the all-groups tab. It starts in service mode with the service
// button disabled and no LED matrix, and a vehicle is already selected.
TEST(Form1, IrdaModeHasOnlyTheAllGroupsTabAndStartsInServiceMode) {
  FormRig rig("[Main]\nIrda=1\n");
  rig.Start();
  rig.On([&] {
    EXPECT_EQ(rig.form->GroupTabs().size(), 1u);
    EXPECT_TRUE(rig.form->ServiceMode());
    EXPECT_FALSE(rig.form->ServiceButtonEnabled());
    EXPECT_EQ(rig.form->LedMatrix(), nullptr);
    ASSERT_NE(rig.form->SelectedVehicle(), nullptr);
  });
}

// One clock step for the tick: where it starts, how far the clock moves, and whether a new day
// file, a logged jump and a port reset must follow.
struct ClockStep {
  const char* name;
  int startHour, startMinute, startSecond;
  std::chrono::seconds step;
  bool newDayFile;
  bool jumpLogged;
  bool portReset;
};

TEST(Form1, TickChangesTheDayFileAtMidnightAndAnswersClockJumps) {
  // 23:59:59 plus 2 s crosses midnight and gives all three results. A 10 s jump is logged but
  // resets no port, a 40 s jump does both, and a 1 s step does neither.
  const ClockStep steps[] = {
      {"midnight", 23, 59, 59, 2s, true, true, true},
      {"10 s forward", 12, 0, 0, 10s, false, true, false},
      {"40 s forward", 12, 0, 0, 40s, false, true, true},
      {"one second", 12, 0, 0, 1s, false, false, false},
  };
  for (const ClockStep& s : steps) {
    // A new rig for each step, so every case starts on its own depot and log.
    FormRig rig("[Main]\nGroupsCount=1\nGroup1=2\n");
    rig.clock.Set(ManualClock::LocalMoment(2024, 5, 10, s.startHour, s.startMinute, s.startSecond));
    rig.Start();
    const fs::path firstFile = rig.form->Log().DayFilePath();
    rig.Tick(s.step);
    const std::string log = rig.DayLog();
    EXPECT_EQ(rig.form->Log().DayFilePath() != firstFile, s.newDayFile) << s.name;
    // The jump text is looked for in both the current and the first day file, since at midnight
    // the tick also changes files.
    EXPECT_EQ(log.find(rig.Text(text::kClockJump)) != std::string::npos ||
                  FormRig::DayLog(firstFile).find(rig.Text(text::kClockJump)) != std::string::npos,
              s.jumpLogged)
        << s.name;
    EXPECT_EQ(rig.form->PortResetRequests() > 0, s.portReset) << s.name;
    // A file change must close the old day file with the end-of-day text.
    if (s.newDayFile) {
      EXPECT_NE(FormRig::DayLog(firstFile).find(rig.Text(text::kEndOfDayLogFileChange)), std::string::npos);
    }
  }
}

TEST(Form1, TransmissionThreadWithoutServiceForTenMinutesIsReplaced) {
  // The port opens on a pseudo-terminal that never answers, so the transmission thread runs but is
  // never served.
  SilentLine line;
  FormRig rig("[Main]\nGroupsCount=1\nGroup1=1\n[Serial]\nCOM1=" + line.Path() + "\n");
  rig.Start();
  // A holder of the old thread (as the watcher or the master may be at that moment) keeps it
  // alive across the replacement; the last holder frees it.
  std::shared_ptr<transm> first = rig.form->Transmisja(0);
  ASSERT_NE(first, nullptr);
  const std::weak_ptr<transm> watch = first;
  // Polls for up to about two seconds for the thread to start running on its port.
  for (int i = 0; i < 2000 && !first->Running(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(first->Running()) << "the port opens; without a master it never gets a turn";
  // Each step changes the second as well, as a running tick always sees it change.
  for (int minute = 1; minute <= 9; ++minute) rig.Tick(61s);
  EXPECT_EQ(rig.form->ThreadReplacements(), 0) << "nine minutes are not yet a hang";
  EXPECT_EQ(rig.form->Transmisja(0), first);
  rig.Tick(61s);
  rig.Tick(61s);  // the check runs on every second minute change
  // By the eleventh minute exactly one replacement has been made, and the port has a new
  // transmission object.
  EXPECT_EQ(rig.form->ThreadReplacements(), 1);
  std::shared_ptr<transm> second = rig.form->Transmisja(0);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_FALSE(first->Running()) << "the old thread ended but is still there for its holder";
  // The old object can still be called through this holder after the replacement. Dropping the
  // holder then leaves the weak_ptr expired.
  first->RequestDayType();
  first.reset();
  EXPECT_TRUE(watch.expired()) << "the last holder freed it";
  const std::string log = rig.DayLog();
  EXPECT_NE(log.find("WATEK \"Port:1\" SIE POWIESIL O:"), std::string::npos) << log;
  // The log must show the old thread's terminate, wait and delete, in that order.
  const size_t t = log.find("transmisja[i]->Terminate()"), w = log.find("transmisja[i]->WaitFor()"),
               d = log.find("transmisja[i]->delete()");
  EXPECT_TRUE(t != std::string::npos && t < w && w < d && d != std::string::npos);
  for (int i = 0; i < 2000 && !second->Running(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(second->Running()) << "the new thread opens the same port";
}

TEST(Form1, PortPanelLampsRunOnlyWhileWatchedAndTheProgressIsCurrentEitherWay) {
  FormRig rig("[Main]\nGroupsCount=1\nGroup1=1\n");
  // Choosing the system clock also starts the server's timers, which this test needs running.
  rig.UseSystemClock();
  rig.Start();
  // Raises the send indication again and reads the send lamp: a running lamp timer shows it red
  // within 300 ms.
  const auto sendLamp = [&] {
    uint32_t colour = 0;
    rig.On([&] {
      colour = rig.form->PortInfos()[0].sendLamp;
      rig.form->PortInfos()[0].sendIndicator = true;
    });
    return colour;
  };
  // Raises the indicator a few times, then waits two lamp periods. With nobody watching, the lamp
  // must still read white.
  for (int i = 0; i < 3; ++i) sendLamp();
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(sendLamp(), lamp::kWhite) << "nobody watches: the lamp timer sleeps";
  // The progress bar, its position and the status text reach the panel view at once, without the
  // lamp timer running.
  rig.On([&] {
    TPortInfo& panel = rig.form->PortInfos()[2];
    panel.progress = 40;
    panel.progressVisible = true;
    panel.SetStatus("Zapis");
    EXPECT_TRUE(rig.form->PortInfo(2).progressBarVisible);
    EXPECT_EQ(rig.form->PortInfo(2).progressBarPosition, 40);
    EXPECT_EQ(rig.form->PortInfo(2).statusLabel, "Zapis");
    rig.form->WatchPortPanels(true);
  });
  bool lit = false;
  // Polls for up to about a second for the first red reading after watching starts.
  for (int i = 0; i < 100 && !lit; ++i) {
    lit = sendLamp() == lamp::kRed;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(lit) << "watched, the lamps blink";
  rig.On([&] { rig.form->WatchPortPanels(false); });
}

TEST(Form1, MinuteTickSavesOnScheduleAndStartsTheReportDownloadAtItsTime) {
  FormRig rig("[Main]\nGroupsCount=1\nGroup1=2\nTimeSaveDataVehicle=10\n");
  rig.clock.Set(ManualClock::LocalMoment(2024, 5, 10, 6, 0, 0));
  rig.Start();
  int reports = 0;
  const fs::path gr1 = rig.Root() / "Data" / "GR1.bin";
  rig.On([&] {
    rig.form->SetReportCommand([&] { ++reports; });
    // The report time is 6·3600 + 30·60 = 23,400 seconds into the day, which is 06:30. Starting
    // from 06:00, run 30 lands on it.
    rig.form->Konfiguracja().RaportTime = {0, 6 * 3600 + 30 * 60};
    // Marking group 1 changed is what makes the minute tick write GR1.bin.
    rig.form->Grupa(1)->changed = 1;
  });
  // Each run moves the clock one minute and calls the minute handler directly, so run n ends at
  // 06:00 plus n minutes.
  for (int run = 1; run <= 31; ++run) {
    rig.clock.Advance(1min);
    rig.On([&] { rig.form->MinutnikTimer(); });
    if (run == 10) {
      EXPECT_FALSE(fs::exists(gr1)) << "changed group data wait for the 11th run";
    } else if (run == 11) {
      EXPECT_TRUE(fs::exists(gr1));
    } else if (run == 29) {
      EXPECT_EQ(reports, 0) << "06:29";
    } else if (run == 30) {
      EXPECT_EQ(reports, 1) << "06:30, and 00:00 never counts";
      EXPECT_EQ(rig.form->ConfigSaves(), 0);
    }
  }
  EXPECT_EQ(rig.form->ConfigSaves(), 1) << "the 31st run saves the settings";
  EXPECT_EQ(reports, 1);
}

TEST(Form1, DailyResetCountsDownAndRestartsThroughTheRebootCommand) {
  struct Case {
    const char* command;
    bool closes;
  };
  // The reboot command's exit status decides the outcome. /bin/true exits with 0 and the server
  // closes; /bin/false fails and the server stays up.
  for (const Case& c : {Case{"/bin/true", true}, Case{"/bin/false", false}}) {
    FormRig rig(std::string("[Main]\nGroupsCount=1\nGroup1=1\n[Reset]\nEnabled=1\nTime=03:00\nRebootCommand=") +
                c.command + "\n");
    // This is 30 s before the 03:00 reset time, so the first minute tick is too early and the
    // second, at 03:00, opens the countdown.
    rig.clock.Set(ManualClock::LocalMoment(2024, 5, 10, 2, 59, 30));
    rig.Start();
    rig.On([&] { rig.form->MinutnikTimer(); });
    rig.On([&] { EXPECT_FALSE(rig.form->OKRightDlg().visible) << "02:59"; });
    rig.clock.Advance(30s);
    rig.On([&] { rig.form->MinutnikTimer(); });
    rig.On([&] {
      TOKRightDlg& dlg = rig.form->OKRightDlg();
      EXPECT_TRUE(dlg.visible);
      EXPECT_EQ(dlg.caption, "Restart");
      EXPECT_TRUE(dlg.timerEnabled && dlg.cancelVisible && !dlg.yesVisible && !dlg.noVisible);
      EXPECT_EQ(rig.form->Konfiguracja().LastResetDate, std::chrono::year_month_day(std::chrono::year(2024) / 5 / 10));
    });
    // The reset date is already saved to vkt.ini while the countdown is still running.
    EXPECT_EQ(TIniFile(rig.Root() / "vkt.ini").ReadString("Reset", "LastResetDate", ""), "2024-05-10");
    // Runs at most 16 countdown ticks and stops as soon as the loop quits, because On fails the
    // test for any task the ended loop never runs.
    for (int tick = 0; tick < 16 && !rig.form->Loop().HasQuit(); ++tick)
      rig.On([&] { rig.form->OKRightDlg().Timer1Timer(); });
    if (c.closes) {
      ASSERT_TRUE(rig.WaitClosed()) << c.command;
      EXPECT_TRUE(rig.form->Closed());
      EXPECT_NE(FormRig::DayLog(rig.form->Log().DayFilePath()).find(rig.Text(text::kRestartingComputer)),
                std::string::npos);
    } else {
      EXPECT_FALSE(rig.form->Closed());
      EXPECT_NE(rig.DayLog().find("Zamknięcie systemu nie jest możliwe"), std::string::npos);
      // The same day does not reset again.
      rig.On([&] { rig.form->OKRightDlg().CancelBtnClick(); });
      rig.On([&] { rig.form->MinutnikTimer(); });
      rig.On([&] { EXPECT_FALSE(rig.form->OKRightDlg().visible); });
    }
  }
}

// With service mode off, the timer handler does nothing. Once service mode is on, one expiry runs
// the service command once and leaves service mode.
TEST(Form1, ServiceTimerLeavesServiceMode) {
  FormRig rig("[Main]\nGroupsCount=1\nGroup1=1\n");
  rig.Start();
  int left = 0;
  rig.On([&] {
    rig.form->SetServiceCommand([&] { ++left; });
    rig.form->SerwisTimerTimer();
    EXPECT_EQ(left, 0) << "nothing to leave";
    rig.form->SetServiceMode(true);
    rig.form->StartServiceTimer();
    EXPECT_TRUE(rig.form->ServiceTimerEnabled());
    rig.form->SerwisTimerTimer();
    EXPECT_EQ(left, 1);
    EXPECT_FALSE(rig.form->ServiceMode());
  });
}

TEST(Form1, CloseButtonAsksFirstAndOnlyYesRunsTheOrderlyShutdown) {
  FormRig rig("[Main]\nGroupsCount=2\nGroup1=2\nGroup2=1\n");
  rig.Start();
  rig.On([&] {
    // The close button only opens the yes/no question. No leaves the program running, and the
    // button is pressed again so that Yes can answer below.
    rig.form->SpeedButton2Click();
    const TOKRightDlg& dlg = rig.form->OKRightDlg();
    EXPECT_TRUE(dlg.visible && dlg.yesVisible && dlg.noVisible);
    EXPECT_FALSE(dlg.cancelVisible || dlg.labelVisible || dlg.timerEnabled);
    EXPECT_EQ(dlg.caption, rig.Text(text::kCloseProgramQuestion));
    EXPECT_FALSE(rig.form->Closed());
    rig.form->OKRightDlg().ButtonOffNoClick();
    EXPECT_FALSE(rig.form->Closed());
    rig.form->SpeedButton2Click();
  });
  // Yes is posted instead of run through On, and WaitClosed then waits for the orderly shutdown to
  // end the loop.
  rig.form->PostToMainLoop([&] { rig.form->OKRightDlg().ButtonOffYesClick(); });
  ASSERT_TRUE(rig.WaitClosed());
  // The shutdown leaves behind the settings backup and the data files of both configured groups.
  EXPECT_TRUE(fs::exists(rig.Root() / "vkt.ini_bck"));
  EXPECT_TRUE(fs::exists(rig.Root() / "Data" / "GR1.bin"));
  EXPECT_TRUE(fs::exists(rig.Root() / "Data" / "GR2.bin"));
  const std::string log = FormRig::DayLog(rig.form->Log().DayFilePath());
  size_t at = 0;
  // Each text must come after the previous one in the log, because every search starts where the
  // last match was found.
  for (const std::string& expected :
       {rig.Text(text::kClosingProgram), rig.Text(text::kVehicleDataSaved), rig.Text(text::kConfigurationSaved),
        rig.Text(text::kProgramClosed), std::string("transmisja[i]->Terminate()"),
        std::string("transmisja[i]->WaitFor()"), std::string("delete transmisja[i]")}) {
    const size_t found = log.find(expected, at);
    ASSERT_NE(found, std::string::npos) << expected << "\n" << log;
    at = found;
  }
  // Eight deletes, as many as the COM1 to COM8 entries the rig writes into the ini.
  EXPECT_EQ(Count(log, "delete transmisja[i]"), 8u);
}

}  // namespace
}  // namespace vkt::test
