/*
 * Drives TEventLog with a fixed clock, a temporary folder holding vkt.ini, and the Polish texts
 * from the source tree. Entries are queued with a kind bitmask and a port. WritePending, or
 * WriteEntry directly, formats them into the on-screen lists, the day file under Logi/Y<year>, the
 * running files and, for trouble kinds, a journal descriptor with a priority prefix. The tests
 * cover line layout, the writer switch, day-file naming and header, queue bounds and order, list
 * limits, journal loss reports and recovery from a failed write.
 */
#include "vkt/core/event_log.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include <fmt/format.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include "common/text.h"
#include "tests/core/temp_folder.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/texts.h"

namespace vkt {
namespace {

// ManualClock builds the moment in local time, so the times expected in the lines do not depend on
// the time zone.
std::chrono::system_clock::time_point LocalMoment(int y, int mo, int d, int h, int mi, int s) {
  return ManualClock::LocalMoment(y, mo, d, h, mi, s);
}

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start=6 is the counter that each day-file open raises: tests expect 7 after one open and 8
    // after a reopen.
    ASSERT_TRUE(WriteFileAtomic(dir_.path() / "vkt.ini", "[Main]\r\nPort3Lokalizacja=1\r\nStart=6\r\n"));
    config_.Load();
    texts_.Load("pol", std::filesystem::path(VKT_SOURCE_DIR) / "lng");
    log_.Attach(config_, texts_, dir_.path());
    log_.SetTitle("VKT 2.0.0.1 KBX-3x00P Zuzoduriro");
    log_.SetCurrentMoment(LocalMoment(2011, 2, 9, 12, 30, 5));
    log_.SetJournalFd(-1);  // the test's own output stays readable; one test reads the lines
  }
  // Dereferences without a check, so it must be called only once a day file exists.
  std::string DayFile() const { return *ReadFileBytes(log_.DayFilePath()); }
  std::filesystem::path LogFolder() const { return dir_.path() / "Logi" / "Y2011"; }

  TempFolder dir_;
  // The configuration reads dir_'s vkt.ini, so dir_ must be declared before it; members are built
  // in declaration order.
  TKonfiguracja config_{dir_.path() / "vkt.ini", "2.0.0.1"};
  TJezyk texts_;
  TEventLog log_;
};

TEST_F(EventLogTest, LinesCarryPortNameArrowAndTime) {
  ASSERT_TRUE(log_.OpenDayFile(DayFileReason::kStartUp, false, {}));
  // File lines put two spaces before the text and list lines one. Port 3 shows "=>" where port 2
  // shows "->". Port 0 drops the "p-N->" prefix but keeps its width as spaces.
  struct Case {
    int port;
    bool withTime;
    const char* file;
    const char* list;
  } cases[] = {
      {2, true, "p-2->12:30:05  abc", "p-2->12:30:05 abc"},
      {3, true, "p-3=>12:30:05  abc", "p-3=>12:30:05 abc"},
      {2, false, "p-2->  abc", "p-2-> abc"},
      {0, false, "       abc", "      abc"},
      {0, true, "     12:30:05  abc", "     12:30:05 abc"},
  };
  for (const auto& c : cases) {
    log_.Queue("abc", log_kind::kEvent, c.port, c.withTime);
    log_.WritePending();
    EXPECT_EQ(log_.Lists().ListBoxLogMonitorVKT.Lines().back(), c.list);
    const std::string file = DayFile();
    // Only the tail of the day file is compared: the newest line plus its CR LF.
    EXPECT_EQ(file.substr(file.size() - std::string(c.file).size() - 2), std::string(c.file) + "\r\n");
  }
}

TEST_F(EventLogTest, TheWriterSleepsWhileNothingIsQueuedAndWakesWithTheNextEntry) {
  constexpr int kMonitorOnly = 1;  // no day file, so a write queues nothing of its own
  std::vector<bool> switched;
  log_.SetWriterSwitch([&](bool on) { switched.push_back(on); });
  log_.Queue("first", kMonitorOnly, 0, false);
  EXPECT_TRUE(switched.empty()) << "the writer is awake";
  log_.WritePending();
  // The switch is called with false when a WritePending leaves the queue empty.
  EXPECT_EQ(switched, (std::vector<bool>{false})) << "the queue is empty: the writer's timer goes to sleep";
  log_.WritePending();
  EXPECT_EQ(switched.size(), 1u) << "asleep already";
  log_.Queue("second", kMonitorOnly, 0, false);
  log_.Queue("third", kMonitorOnly, 0, false);
  // Only the step from an empty queue to a non-empty one calls the switch, so the third entry adds
  // nothing.
  EXPECT_EQ(switched, (std::vector<bool>{false, true})) << "the first entry wakes it, once";
  log_.WritePending();
  EXPECT_EQ(log_.Lists().ListBoxLogMonitorVKT.Lines().back(), "      third");
  EXPECT_EQ(switched, (std::vector<bool>{false, true, false}));
}

TEST_F(EventLogTest, DayFileHeaderNamesStartSoftwareLinkAndIniCopy) {
  log_.SetHeaderSource({[] { return std::string("System: Linux 00-01:02:03.\r\n"); },
                        [] { return std::string(" 1.Port: /dev/ttyS0 : COM1 - READY. \r\n"); }});
  ASSERT_TRUE(log_.OpenDayFile(DayFileReason::kStartUp, false, dir_.path() / "vkt.ini"));
  // The first file of the day takes sequence 00 in the year folder Y2011.
  EXPECT_EQ(log_.DayFilePath(), LogFolder() / "LB09-00.txt");
  // Opening raised Start from 6 to 7, and the header's "Start programu 7" carries the new value.
  EXPECT_EQ(config_.Start, 7);
  // The ini copy is framed by lines ending in LF CR, not CR LF, and closes with several of them;
  // the expected text keeps that byte order.
  const std::string expected =
      "Start programu 7 -> 2011-02-09  12:30:05 \r\nSoftware: VKT 2.0.0.1 KBX-3x00P Zuzoduriro\r\n"
      "System: Linux 00-01:02:03.\r\nLink: KBX-3000MR. \r\n 1.Port: /dev/ttyS0 : COM1 - READY. \r\n"
      "********************** " + (dir_.path() / "vkt.ini").string() + " **********************\n\r"
      "[Main]\r\nPort3Lokalizacja=1\r\nStart=6\r\n"
      "\n\r********************** END **********************\n\r\n\r\n\r";
  EXPECT_EQ(DayFile(), expected);

  log_.WritePending();
  // The header's first two lines become one administrator-list entry, while the monitor list gets
  // a separate line naming the file path.
  EXPECT_EQ(log_.Lists().ListBoxFileAdmin.Lines(),
            (std::vector<std::string>{"      Start programu 7 -> 2011-02-09  12:30:05 Software: VKT 2.0.0.1 KBX-3x00P Zuzoduriro"}));
  EXPECT_EQ(log_.Lists().ListBoxLogMonitorVKT.Lines(),
            (std::vector<std::string>{"     12:30:05 Start programu. Plik logu:" + log_.DayFilePath().string()}));
}

TEST_F(EventLogTest, NextFreeSequenceNumberIsUsed) {
  std::filesystem::create_directories(LogFolder());
  for (const char* name : {"LB09-00.txt", "LB09-01.txt", "LB09-02.txt", "LB09-03.txt", "LB10-04.txt"})
    ASSERT_TRUE(WriteFileAtomic(LogFolder() / name, "old"));
  // Sequences 00 to 03 exist for the 9th, so 04 is taken; LB10-04 belongs to another day and does
  // not count. The midnight reason starts the header with "Zmiana dnia".
  ASSERT_TRUE(log_.OpenDayFile(DayFileReason::kMidnight, false, {}));
  EXPECT_EQ(log_.DayFilePath().filename(), "LB09-04.txt");
  EXPECT_EQ(*ReadFileBytes(LogFolder() / "LB09-03.txt"), "old");
  EXPECT_EQ(DayFile().rfind("Zmiana dnia 7 -> ", 0), 0u);

  for (int n = 5; n <= 99; ++n) std::ofstream(LogFolder() / fmt::format("LB09-{:02d}.txt", n)) << "old";
  // With every number up to 99 taken, 99 is used again and its old content is replaced.
  ASSERT_TRUE(log_.OpenDayFile(DayFileReason::kStartUp, false, {}));
  EXPECT_EQ(log_.DayFilePath().filename(), "LB09-99.txt");
  EXPECT_EQ(DayFile().rfind("Start programu", 0), 0u);  // made anew
}

TEST_F(EventLogTest, QueueKeepsOrderAndLosesTheEntryAfterThreeHundred) {
  // QueueNoPort returns the slot index, 0 to kSlots-1, and -1 once every slot is full; that entry
  // is dropped, not queued later. After a WritePending, slot 0 is handed out again.
  for (int i = 0; i < TEventLog::kSlots; ++i) ASSERT_EQ(log_.QueueNoPort(std::to_string(i), log_kind::kMonitor, false), i);
  EXPECT_EQ(log_.QueueNoPort("lost", log_kind::kMonitor, false), -1);
  log_.WritePending();
  const auto lines = log_.Lists().ListBoxLogMonitorVKT.Lines();
  ASSERT_EQ(lines.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(lines[i], "      " + std::to_string(i));
  EXPECT_EQ(log_.QueueNoPort("again", log_kind::kMonitor, false), 0);
}

TEST_F(EventLogTest, ProducerThreadsKeepTheirOwnOrder) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::jthread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i)
        while (log_.Queue(fmt::format("{} {}", t, i), log_kind::kError, 0, false) < 0) std::this_thread::yield();
    });
  std::atomic<bool> done{false};
  std::jthread writer([&] {
    while (!done) {
      log_.WritePending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Destroying the jthreads joins every producer, so all 800 entries are queued before done is
  // set.
  producers.clear();
  done = true;
  writer.join();
  // One last pass picks up entries queued after the writer's final round.
  log_.WritePending();
  std::vector<int> next(kThreads, 0);
  for (const auto& line : log_.Lists().ListBoxLogErr.Lines()) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &t, &i), 2);
    // Threads may interleave, but each thread's indices must rise one at a time with none missing.
    EXPECT_EQ(i, next[t]++) << line;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

TEST_F(EventLogTest, KindSelectsListsAndRunningFiles) {
  ASSERT_TRUE(log_.OpenDayFile(DayFileReason::kStartUp, false, {}));  // its own entries stay queued
  const std::string header = DayFile();
  auto sizes = [&] {
    const auto& l = log_.Lists();
    return std::vector<size_t>{l.ListBoxLogMonitorVKT.Size(), l.ListBoxLogErr.Size(), l.ListBoxFileAdmin.Size(),
                               l.ListBoxFileVKT.Size(), l.ListBoxLogExt.Size()};
  };
  const auto before = sizes();

  // Kind 4 reaches none of these lists, files or the day file.
  log_.WriteEntry(sLogi{.port = 0, .text = "nic", .kind = 4});
  EXPECT_EQ(sizes(), before);
  EXPECT_EQ(DayFile(), header);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "FileVKT.txt"));

  // Bits 16, 32 and 64 go to the administrator, FileVKT and extra lists and to AdminVKT.txt,
  // FileVKT.txt and LogWiFi.txt, in code page 1250; the day file is untouched.
  log_.WriteEntry(sLogi{.port = 1, .text = "Zażółć", .kind = 16 | 32 | 64});
  EXPECT_EQ(sizes(), (std::vector<size_t>{before[0], before[1], before[2] + 1, before[3] + 1, before[4] + 1}));
  EXPECT_EQ(DayFile(), header);
  for (const char* name : {"AdminVKT.txt", "FileVKT.txt", "LogWiFi.txt"})
    EXPECT_EQ(*ReadFileBytes(dir_.path() / name), "p-1->  Za\xBF\xF3\xB3\xE6\r\n") << name;
  // Running files are appended to, not replaced.
  log_.WriteEntry(sLogi{.port = 0, .text = "x", .kind = 32});
  EXPECT_EQ(*ReadFileBytes(dir_.path() / "FileVKT.txt"), "p-1->  Za\xBF\xF3\xB3\xE6\r\n       x\r\n");
}

// Reads what is waiting in a non-blocking pipe.
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  // Stops at the first read that returns zero or fails, which on an empty non-blocking pipe is
  // EAGAIN.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST_F(EventLogTest, TroubleKindsGoToStandardErrorWithTheirPriorityAndTheDayFileStaysAsItWas) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
  log_.SetJournalFd(pipe[1]);
  ASSERT_TRUE(log_.OpenDayFile(DayFileReason::kStartUp, false, {}));
  log_.WritePending();
  // The start line, which its kind puts among the errors, is a notice there.
  const std::string start = Drain(pipe[0]);
  // Only this one line reaches the journal; the rest of the header does not.
  EXPECT_EQ(start.rfind("<5>      Start programu 7 -> 2011-02-09", 0), 0u) << start;
  EXPECT_EQ(std::count(start.begin(), start.end(), '\n'), 1) << start;
  const std::string header = DayFile();

  // A journal line needs bit 8: 11 and 43 carry it and get warning <4>, while 27 and 56 also carry
  // bit 16 and get error <3>. Kinds without bit 8, 16 alone included, write nothing there.
  struct Case {
    int kind;
    const char* journal;  // "" for none
  } cases[] = {
      {3, ""},  {2, ""},  {16, ""},  {32, ""},  {67, ""},
      {11, "<4>p-2->12:30:05 k\n"}, {43, "<4>p-2->12:30:05 k\n"},
      {27, "<3>p-2->12:30:05 k\n"}, {56, "<3>p-2->12:30:05 k\n"},
  };
  std::string day = header;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    log_.Queue("k", c.kind, 2, true);
    log_.WritePending();
    EXPECT_EQ(Drain(pipe[0]), c.journal);
    // Only kinds with the day-file bit add a line, so the expected file follows c.kind.
    if (c.kind & log_kind::kDayFile) day += "p-2->12:30:05  k\r\n";
    EXPECT_EQ(DayFile(), day);
  }

  // One entry a line, whatever the text holds.
  log_.WriteEntry(sLogi{.port = 0, .text = "a\r\nb", .kind = 11});
  // The CR LF inside the text becomes two spaces, keeping the entry on one journal line.
  EXPECT_EQ(Drain(pipe[0]), "<4>      a  b\n");

  // A pipe nobody reads never holds the main thread up; the loss is told once there is room.
  ASSERT_GT(::fcntl(pipe[1], F_SETPIPE_SZ, 8192), 0);
  const std::string filler(3000, 'x');
  for (int i = 0; i < 5; ++i) log_.WriteEntry(sLogi{.port = 0, .text = filler, .kind = 11});
  const std::string first = Drain(pipe[0]);
  const auto written = std::count(first.begin(), first.end(), '\n');
  ASSERT_GE(written, 1);
  ASSERT_LT(written, 5);
  // Each line is the three-byte priority, six spaces of port column, the 3000-byte text and a
  // newline.
  EXPECT_EQ(first.size(), static_cast<size_t>(written) * (3 + 5 + 1 + filler.size() + 1));
  log_.WriteEntry(sLogi{.port = 0, .text = "after", .kind = 27});
  // The lost count is reported as a warning before the next line, once the pipe has room again.
  EXPECT_EQ(Drain(pipe[0]), fmt::format("<4>{} lines of the event log were not written to standard error\n"
                                        "<3>      after\n", 5 - written));
  ::close(pipe[0]);
  ::close(pipe[1]);
}

TEST_F(EventLogTest, ListsKeepTheirBounds) {
  TLogLists lists;
  for (int i = 0; i < 1001; ++i) lists.ListBoxLogMonitorVKT.Append(std::to_string(i));
  EXPECT_EQ(lists.ListBoxLogMonitorVKT.Size(), 1001u);
  lists.ListBoxLogMonitorVKT.Append("new");
  // The monitor list holds up to 1001 lines; one more cuts the oldest 100, leaving 902 that start
  // at "100".
  EXPECT_EQ(lists.ListBoxLogMonitorVKT.Size(), 902u);
  EXPECT_EQ(lists.ListBoxLogMonitorVKT.Lines().front(), "100");
  // Changes counts every append, 1002, even though lines were trimmed.
  EXPECT_EQ(lists.ListBoxLogMonitorVKT.Changes(), 1002u);

  for (int i = 0; i < 5002; ++i) lists.ListBoxLogErr.Append(std::to_string(i));
  // The error list drops one line at a time past 5001, so 5002 appends lose only "0".
  EXPECT_EQ(lists.ListBoxLogErr.Size(), 5001u);
  EXPECT_EQ(lists.ListBoxLogErr.Lines().front(), "1");
  lists.ListBoxFileVKT.Append("żółw");
  // MaxWidth counts characters, not UTF-8 bytes: "żółw" measures 4 but takes 7 bytes.
  EXPECT_EQ(lists.ListBoxFileVKT.MaxWidth(), 4u);
}

TEST_F(EventLogTest, QueueAndWriteIsWrittenBeforeReturning) {
  ASSERT_TRUE(log_.OpenDayFile(DayFileReason::kStartUp, false, {}));
  log_.SetCurrentMoment(LocalMoment(2011, 2, 9, 23, 59, 59));
  // QueueAndWrite writes before returning, so no WritePending is needed here.
  log_.QueueAndWrite(texts_.Text(text::kEndOfDayLogFileChange), log_kind::kDayFile, 0, false);
  const std::string file = DayFile();
  // The text is 31 single-byte characters in code page 1250, followed by CR LF.
  EXPECT_EQ(file.substr(file.size() - 2 - 31), Utf8ToCp1250("Koniec dnia - zmiana pliku logu") + "\r\n");
}

TEST_F(EventLogTest, FailedDayFileWriteOpensTheNextFile) {
  int listings = 0;
  log_.SetFileSetListing([&] { ++listings; });
  ASSERT_TRUE(log_.OpenDayFile(DayFileReason::kStartUp, false, dir_.path() / "vkt.ini"));
  const auto first = log_.DayFilePath();
  const auto size = std::filesystem::file_size(first);

  // A full disk, as the kernel reports it to this process: writes past the limit fail.
  struct sigaction ignore {}, old {};
  // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
  // process.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Ten bytes of room for a 100-byte entry make the write fail partway.
  small.rlim_cur = size + 10;
  setrlimit(RLIMIT_FSIZE, &small);
  log_.WriteEntry(sLogi{.port = 0, .text = std::string(100, 'x'), .kind = log_kind::kDayFile});
  // The limit and the handler are restored before any check reads the files.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  // The failed write opens sequence 01, calls the listing callback once and raises Start again, to
  // 8.
  EXPECT_EQ(log_.DayFilePath().filename(), "LB09-01.txt");
  EXPECT_EQ(listings, 1);
  EXPECT_EQ(config_.Start, 8);
  log_.WritePending();
  EXPECT_EQ(log_.Lists().ListBoxLogMonitorVKT.Lines().back(),
            "     12:30:05 Ponowne otwarcie pliku logu. Plik logu:" + log_.DayFilePath().string());
  EXPECT_EQ(DayFile().find("xxxxxxxxxx"), std::string::npos);  // the failed entry is not written again
  EXPECT_NE(DayFile().find("Ponowne otwarcie pliku logu"), std::string::npos);
}

TEST_F(EventLogTest, UnusableLogFolderIsReportedWithoutCrashing) {
  // A plain file named Logi stands where the log folder must be created.
  ASSERT_TRUE(WriteFileAtomic(dir_.path() / "Logi", "a file, not a folder"));
  EXPECT_FALSE(log_.OpenDayFile(DayFileReason::kStartUp, false, {}));
  EXPECT_FALSE(log_.DayFileOpen());
  log_.Queue("abc", log_kind::kErrorEvent, 0, false);
  log_.WritePending();
  const auto errors = log_.Lists().ListBoxLogErr.Lines();
  // The report about the log file comes first, then the queued entry.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("Nie można utworzyć pliku logu"), std::string::npos);
  EXPECT_EQ(errors[1], "      abc");
}

TEST_F(EventLogTest, AdministratorListStartsWithTheLastThousandLinesOfItsFile) {
  log_.LoadAdminFile();
  // With no AdminVKT.txt the list stays empty.
  EXPECT_EQ(log_.Lists().ListBoxFileAdmin.Size(), 0u);
  std::vector<std::string> lines;
  for (int i = 0; i < 1200; ++i) lines.push_back("linia " + std::to_string(i));
  ASSERT_TRUE(WriteFileAtomic(dir_.path() / "AdminVKT.txt", ToCp1250Lines(lines)));
  log_.LoadAdminFile();
  const auto loaded = log_.Lists().ListBoxFileAdmin.Lines();
  // Of 1200 lines only the last 1000, numbers 200 to 1199, are loaded.
  ASSERT_EQ(loaded.size(), 1000u);
  EXPECT_EQ(loaded.front(), "linia 200");
  EXPECT_EQ(loaded.back(), "linia 1199");
}

}  // namespace
}  // namespace vkt
