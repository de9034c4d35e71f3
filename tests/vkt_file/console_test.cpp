#include "vkt_file/console.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/ini.h"
#include "common/launcher.h"
#include "common/text.h"

namespace vkt {
namespace {

using namespace std::chrono_literals;

TEST(PageFeedTest, LongPollAnswersNewsAtOnceAndWaitsBounded) {
  PageFeed feed(3, 1);
  feed.PublishLog("one");
  TFormView view;
  feed.PublishView(view);
  auto all = feed.Events(0, 0ms);
  EXPECT_EQ(all["id"], 2);
  EXPECT_EQ(all["log"], nlohmann::json::array({"one"}));
  EXPECT_TRUE(all.contains("view"));

  // Nothing new: the poll waits for the next line.
  auto waiting = std::async(std::launch::async, [&] { return feed.Events(2, 3000ms); });
  std::this_thread::sleep_for(50ms);
  // A second waiter beyond the bound answers at once, empty.
  auto start = std::chrono::steady_clock::now();
  auto extra = feed.Events(2, 3000ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_TRUE(extra["log"].empty());
  feed.PublishLog("two");
  auto news = waiting.get();
  EXPECT_EQ(news["log"], nlohmann::json::array({"two"}));
  EXPECT_FALSE(news.contains("view"));
  EXPECT_FALSE(news["reset"]);

  // A page that fell behind the kept lines gets them all with a reset mark.
  for (const char* l : {"3", "4", "5", "6"}) feed.PublishLog(l);
  auto behind = feed.Events(3, 0ms);
  EXPECT_TRUE(behind["reset"]);
  EXPECT_EQ(behind["log"], nlohmann::json::array({"4", "5", "6"}));
}

TEST(SyncConsoleTest, ServesThePageAndChecksCommands) {
  PageFeed feed(10);
  std::vector<std::string> pressed;
  SyncConsole console(feed, [&](std::string_view b) {
    pressed.emplace_back(b);
    return b == "start";
  });
  ASSERT_TRUE(console.Start(0));
  httplib::Client client("127.0.0.1", console.Port());
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Sync now"), std::string::npos);
  EXPECT_EQ(client.Get("/app.js")->status, 200);
  EXPECT_EQ(client.Get("/../etc/passwd")->status, 404);

  feed.PublishLog("ftp://u:****@h/x");
  auto events = client.Get("/api/events?since=0&timeout=1");
  ASSERT_TRUE(events);
  EXPECT_EQ(nlohmann::json::parse(events->body)["log"][0], "ftp://u:****@h/x");

  const httplib::Headers ours = {{"X-Requested-With", "vkt_file"}};
  EXPECT_EQ(client.Post("/api/start", ours, "", "text/plain")->status, 200);
  EXPECT_EQ(client.Post("/api/stop", ours, "", "text/plain")->status, 409);
  // A form posted by another page carries no such header; a rebound host name gets nothing.
  EXPECT_EQ(client.Post("/api/start", "", "text/plain")->status, 403);
  const httplib::Headers foreign = {{"X-Requested-With", "vkt_file"}, {"Host", "evil.example:80"}};
  EXPECT_EQ(client.Post("/api/start", foreign, "", "text/plain")->status, 403);
  EXPECT_EQ(pressed, (std::vector<std::string>{"start", "stop"}));
  console.Stop();
}

// The program itself: one instance per folder, SIGTERM closes it in order.
TEST(VktFileProgramTest, SingleInstanceAndOrderlyClose) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vkt_file_program_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "vkt_file.ini") << "[Main]\r\nConsolePort=0\r\nCheckTime=77\r\n";
  const fs::path program = VKT_BINARY_DIR "/vkt_file/vkt_file";

  SpawnResult first = SpawnProgram(program, {"-s", "-h"}, dir);
  ASSERT_TRUE(first);
  for (int i = 0; i < 200 && !ProgramRunning("vkt_file", dir); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ProgramRunning("vkt_file", dir));
  RunResult second = RunAndWait(program, {"-h"}, dir, 5000ms);
  EXPECT_TRUE(second.Ok());  // it sees the first one and leaves at once

  std::this_thread::sleep_for(300ms);  // "-s" presses Start after 100 ms
  ASSERT_TRUE(CloseProgram("vkt_file", dir));
  for (int i = 0; i < 500 && ProgramRunning("vkt_file", dir); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(ProgramRunning("vkt_file", dir));

  std::vector<std::string> log;
  for (const auto& year : fs::directory_iterator(dir / "Logi"))
    for (const auto& file : fs::directory_iterator(year)) log = ReadTextLines(file).value_or(log);
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.front().find("*** Program started (ver."), std::string::npos);
  EXPECT_NE(log.back().find(" - Zamkniecie programu"), std::string::npos);
  bool started = false;
  for (const auto& l : log) started = started || l.ends_with(" Started");
  EXPECT_TRUE(started);
  EXPECT_EQ(TIniFile(dir / "vkt_file.ini").ReadString("Main", "CheckTime", ""), "77");
  EXPECT_EQ(TIniFile(dir / "vkt_file.ini").ReadString("Path", "SectionsCount", ""), "1");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vkt
