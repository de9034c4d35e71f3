#include "vkt/app/console.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <set>
#include <nlohmann/json.hpp>

#include "tests/app/child_process.h"
#include "tests/app/form1_rig.h"
#include "tests/app/loopback_http.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/texts.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/register_context.h"

namespace vkt::test {
namespace {

using nlohmann::json;

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest()
      : rig_("[Main]\nFirstGroup=1\nGroupsCount=1\nGroup1=3\nIloscPortLCD=2\nLanguage=pol\n") {
    rig_.Start();
    console_ = std::make_unique<TConsole>(*rig_.form);
    bool started = false;
    rig_.On([&] { started = console_->Start(0); });
    EXPECT_TRUE(started);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", console_->Server()->Port());
    client_->set_read_timeout(10, 0);
  }
  ~ConsoleTest() override { console_->Stop(); }

  httplib::Headers Token() { return {{"X-VKT-Token", console_->Server()->Token()}}; }
  json Command(const json& cmd, int* status = nullptr, const std::string& viewer = {}) {
    httplib::Headers headers = Token();
    if (!viewer.empty()) headers.emplace("X-VKT-Viewer", viewer);
    auto res = client_->Post("/api/command", headers, cmd.dump(), "application/json");
    if (status) *status = res ? res->status : 0;
    return res && res->status == 200 ? json::parse(res->body) : json();
  }
  // The latest value of a section after a full answer, as a viewer sees it.
  json Section(const std::string& name, const std::string& viewer = {}) {
    httplib::Headers headers = Token();
    if (!viewer.empty()) headers.emplace("X-VKT-Viewer", viewer);
    auto res = client_->Get("/api/events?since=0&timeout=0", headers);
    EXPECT_TRUE(res && res->status == 200);
    const json answer = json::parse(res->body);
    for (const auto& e : answer["events"])
      if (e["s"] == name) return e["d"];
    return json();
  }

  FormRig rig_;
  std::unique_ptr<TConsole> console_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ConsoleTest, PageCarriesTheTokenAndCommandsNeedIt) {
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(console_->Server()->Token()), std::string::npos);
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_TRUE(client_->Get("/busik2.svg"));

  struct Case {
    httplib::Headers headers;
    int status;
  } cases[] = {
      {{}, 403},
      {{{"X-VKT-Token", "wrong"}}, 403},
      {{{"X-VKT-Token", console_->Server()->Token()}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"X-VKT-Token", console_->Server()->Token()}, {"Origin", "http://evil.example"}}, 403},
      {{{"X-VKT-Token", console_->Server()->Token()}}, 200},
  };
  for (const auto& c : cases) {
    auto res = client_->Post("/api/command", c.headers, R"({"cmd":"TabControl2","page":3})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
  }
  EXPECT_EQ(Section("window")["page"], 3);
  EXPECT_EQ(client_->Get("/api/events?since=0")->status, 403);
}

TEST_F(ConsoleTest, RequestsNamingAnotherHostAreRefused) {
  const std::string port = ":" + std::to_string(console_->Server()->Port());
  EXPECT_TRUE(console_->Server()->HostAllowed("127.0.0.1" + port));
  EXPECT_TRUE(console_->Server()->HostAllowed("localhost" + port));
  EXPECT_TRUE(console_->Server()->HostAllowed("[::1]" + port));
  EXPECT_FALSE(console_->Server()->HostAllowed("attacker.example" + port));
  EXPECT_FALSE(console_->Server()->HostAllowed("127.0.0.1:1"));
  auto res = client_->Get("/", {{"Host", "rebound.example" + port}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
}

TEST_F(ConsoleTest, ServiceModeTakesThePasswordAndNeverSendsItBack) {
  rig_.On([&] { rig_.form->Konfiguracja().SetServicePassword("Sekret1"); });
  EXPECT_TRUE(Command({{"cmd", "SpeedButton1"}})["ok"]);
  json w = Section("window");
  EXPECT_TRUE(w["password"]["visible"]);
  EXPECT_FALSE(w["enabled"]);
  int status = 0;
  EXPECT_EQ(Command({{"cmd", "Programowanie"}}, &status)["error"], "disabled");

  Command({{"cmd", "password"}, {"entry", "zle"}});
  w = Section("window");
  ASSERT_EQ(w["messages"].size(), 1u);
  EXPECT_EQ(w["messages"][0]["text"], rig_.Text(text::kWrongPassword));
  EXPECT_TRUE(w["password"]["keep"]);
  Command({{"cmd", "message"}, {"id", w["messages"][0]["id"]}});
  Command({{"cmd", "password"}, {"entry", "Sekret1"}});
  w = Section("window");
  EXPECT_TRUE(w["serviceMode"]);
  EXPECT_TRUE(w["buttons"]["Programowanie"]["enabled"]);
  auto all = client_->Get("/api/events?since=0&timeout=0", Token());
  EXPECT_EQ(all->body.find("Sekret1"), std::string::npos);
}

TEST_F(ConsoleTest, EachViewerHasItsOwnViewAndSeesWhoOpenedTheServiceMode) {
  // A viewer's first poll finds its sections there.
  EXPECT_EQ(Section("window", "first")["page"], 0);
  Command({{"cmd", "TabControl2"}, {"page", 3}}, nullptr, "first");
  Command({{"cmd", "Oprogramie1"}}, nullptr, "first");
  Command({{"cmd", "TabControl2"}, {"page", 5}}, nullptr, "second");
  json first = Section("window", "first"), second = Section("window", "second");
  EXPECT_EQ(first["page"], 3);
  EXPECT_TRUE(first["about"]["visible"]);
  EXPECT_EQ(second["page"], 5);
  EXPECT_FALSE(second["about"]["visible"]);
  EXPECT_EQ(Section("window")["page"], 0) << "a caller naming no viewer keeps a view of its own";

  // The service mode is the server's: both see it on, and from where it was opened.
  rig_.On([&] { rig_.form->Konfiguracja().SetServicePassword("Sekret1"); });
  Command({{"cmd", "aboutClose"}}, nullptr, "first");
  Command({{"cmd", "SpeedButton1"}}, nullptr, "first");
  EXPECT_TRUE(Section("window", "second")["password"]["visible"]);
  EXPECT_EQ(Section("window", "second")["password"]["from"], "127.0.0.1");
  Command({{"cmd", "password"}, {"entry", "Sekret1"}}, nullptr, "second");
  for (const char* viewer : {"first", "second"}) {
    const json w = Section("window", viewer);
    EXPECT_TRUE(w["serviceMode"]) << viewer;
    EXPECT_EQ(w["service"]["from"], "127.0.0.1") << viewer;
    EXPECT_FALSE(w["service"]["at"].get<std::string>().empty()) << viewer;
  }
  EXPECT_EQ(Section("window", "first")["page"], 3);

  // The same view after the page came back: tab and page as the page kept them.
  Command({{"cmd", "restore"}, {"tab", 1}, {"page", 4}}, nullptr, "third");
  const json third = Section("window", "third");
  EXPECT_EQ(third["selectedTab"], 1);
  EXPECT_EQ(third["page"], 4);
}

// A view laid out anew (its tab chosen again, a new width) is drawn again at once: the pages
// never see its tiles or its text list go empty, not even between two answers.
TEST_F(ConsoleTest, AViewLaidOutAnewKeepsItsTilesInTheFeed) {
  Command({{"cmd", "TabControl1"}, {"tab", 1}}, nullptr, "first");
  const json list = Section("list:1", "first");
  ASSERT_EQ(list.size(), 3u);
  const httplib::Headers first = {{"X-VKT-Token", console_->Server()->Token()}, {"X-VKT-Viewer", "first"}};
  const auto events = [&](uint64_t since) {
    auto res = client_->Get("/api/events?since=" + std::to_string(since) + "&timeout=0", first);
    EXPECT_TRUE(res && res->status == 200);
    return res && res->status == 200 ? json::parse(res->body)["events"] : json::array();
  };
  const auto tiles = [&] {
    int n = 0;
    for (const auto& e : events(0)) n += e["s"].get<std::string>().starts_with("tile:1:");
    return n;
  };
  ASSERT_EQ(tiles(), 3);
  for (const json& cmd : {json{{"cmd", "TabControl1"}, {"tab", 1}}, json{{"cmd", "viewWidth"}, {"width", 900}},
                          json{{"cmd", "viewWidth"}, {"width", 250}}}) {
    const uint64_t before = console_->Feed().LastId();
    Command(cmd, nullptr, "first");
    for (const auto& e : events(before)) {
      EXPECT_NE(e["s"], "forget") << cmd << e;
      if (e["s"] == "list:1") {
        EXPECT_EQ(e["d"], list) << cmd;
      }
      if (e["s"].get<std::string>().starts_with("tile:1:")) {
        EXPECT_FALSE(e["d"].is_null() || e["d"].empty()) << cmd << e;
      }
    }
    EXPECT_EQ(Section("list:1", "first"), list) << cmd;
    EXPECT_EQ(tiles(), 3) << cmd;
  }
}

// Each viewer's page lays the tiles out for its own width; a click there picks the bus under
// the pointer on that page, whatever width the other viewer has.
TEST_F(ConsoleTest, EachViewerHasTheTilesLaidOutForItsOwnWidth) {
  for (const char* viewer : {"wide", "narrow"}) Command({{"cmd", "TabControl1"}, {"tab", 1}}, nullptr, viewer);
  Command({{"cmd", "viewWidth"}, {"width", 900}}, nullptr, "wide");  // five tiles a row
  Command({{"cmd", "viewWidth"}, {"width", 250}}, nullptr, "narrow");  // one a row
  const json wide = Section("view", "wide"), narrow = Section("view", "narrow");
  EXPECT_EQ(wide["viewWidth"], 900);
  EXPECT_EQ(narrow["viewWidth"], 250);
  EXPECT_EQ(wide["height"], 2 + 41 + 1);
  EXPECT_EQ(narrow["height"], 3 * 43 + 1);
  EXPECT_EQ(wide["drawnWidth"], narrow["drawnWidth"]) << "one drawing of the tiles serves both";

  struct Case {
    const char* viewer;
    int x, y;
    json selection;
  } cases[] = {
      {"wide", 2 * 174 + 10, 10, {{"group", 1}, {"address", 3}}},
      {"narrow", 10, 2 * 43 + 10, {{"group", 1}, {"address", 3}}},
      {"narrow", 2 * 174 + 10, 10, nullptr},  // beside the only column
      {"wide", 174 + 10, 10, {{"group", 1}, {"address", 2}}},
  };
  for (const Case& c : cases) {
    Command({{"cmd", "click"}, {"tab", 1}, {"x", c.x}, {"y", c.y}}, nullptr, c.viewer);
    EXPECT_EQ(Section("window", c.viewer)["selection"], c.selection) << c.viewer << " " << c.x << "," << c.y;
  }
}

// A tile chosen from the keyboard names its bus: the click finds the bus where it is now, even
// when the slot the page knew holds another one by then (the all-groups view moves its buses).
TEST_F(ConsoleTest, AKeyboardClickFindsItsBusWhereverItIsNow) {
  Command({{"cmd", "TabControl1"}, {"tab", 1}}, nullptr, "keys");
  struct Case {
    json where;
    json selection;
  } cases[] = {
      {{{"slot", 0}, {"group", 1}, {"address", 3}}, {{"group", 1}, {"address", 3}}},
      {{{"slot", 1}}, {{"group", 1}, {"address", 2}}},
      {{{"slot", 0}, {"group", 1}, {"address", 9}}, {{"group", 1}, {"address", 1}}},  // not in the view: the slot
  };
  for (const Case& c : cases) {
    json cmd = c.where;
    cmd.update({{"cmd", "click"}, {"tab", 1}});
    Command(cmd, nullptr, "keys");
    EXPECT_EQ(Section("window", "keys")["selection"], c.selection) << c.where;
  }
}

// Each viewer's clicks mark its own bus: a tile carries the mark while some viewer's selection
// is on it, and each page is told which marks are its own.
TEST_F(ConsoleTest, EachViewerSeesOnlyItsOwnSelectionMark) {
  const auto marked = [&] {
    std::set<int> slots;
    for (int slot = 0; slot < 3; ++slot)
      for (const json& op : Section("tile:1:" + std::to_string(slot), "first"))
        if (op[0] == "S") slots.insert(slot);
    return slots;
  };
  const json bus1 = {{"group", 1}, {"address", 1}}, bus3 = {{"group", 1}, {"address", 3}};
  for (const char* viewer : {"first", "second"}) Command({{"cmd", "TabControl1"}, {"tab", 1}}, nullptr, viewer);
  Command({{"cmd", "click"}, {"tab", 1}, {"slot", 0}}, nullptr, "first");
  Command({{"cmd", "click"}, {"tab", 1}, {"slot", 2}}, nullptr, "second");
  EXPECT_EQ(Section("window", "first")["marks"], json::array({bus1}));
  EXPECT_EQ(Section("window", "second")["marks"], json::array({bus3}));
  EXPECT_EQ(marked(), (std::set<int>{0, 2}));

  // A click beside every tile takes the first viewer's mark away; the second keeps its own.
  Command({{"cmd", "click"}, {"tab", 1}, {"x", 5000}, {"y", 5000}}, nullptr, "first");
  EXPECT_EQ(Section("window", "first")["marks"], json::array());
  EXPECT_EQ(Section("window", "second")["marks"], json::array({bus3}));
  EXPECT_EQ(marked(), (std::set<int>{2}));
}

// Two viewers read the same window, each in its own language; the log lines stay in the
// language the server started with, and the choice is the server's for its next start.
TEST_F(ConsoleTest, EachViewerReadsTheWindowInItsOwnLanguage) {
  TJezyk eng;
  eng.Load("eng", rig_.Root() / "lng");
  rig_.On([&] { rig_.form->Konfiguracja().SetServicePassword("Sekret1"); });
  for (const char* viewer : {"polish", "english"}) Command({{"cmd", "TabControl1"}, {"tab", 1}}, nullptr, viewer);
  EXPECT_TRUE(Command({{"cmd", "Language"}, {"code", "eng"}}, nullptr, "english")["ok"]);
  for (const char* viewer : {"polish", "english"})
    Command({{"cmd", "click"}, {"tab", 1}, {"slot", 0}}, nullptr, viewer);
  Command({{"cmd", "SpeedButton1"}}, nullptr, "english");
  Command({{"cmd", "password"}, {"entry", "zle"}}, nullptr, "english");

  const json pl = Section("window", "polish"), en = Section("window", "english");
  struct Case {
    json::json_pointer at;
    int text;
  } cases[] = {
      {"/mainMenu/0/caption"_json_pointer, text::kOptionsMenu},
      {"/mainMenu/1/items/1/caption"_json_pointer, text::kLanguage},
      {"/buttons/SpeedButton1/hint"_json_pointer, text::kServiceModeOnOff},
      {"/pages/3"_json_pointer, text::kFiles},
      {"/userToDo/text"_json_pointer, text::kChooseFileKind},
      {"/tabs/0/caption"_json_pointer, text::kAllGroups},
      {"/contextMenu/1/caption"_json_pointer, text::kProgramming},
      {"/password/label"_json_pointer, text::kEnterServicePassword},  // the server's dialog, read by each
  };
  for (const Case& c : cases) {
    ASSERT_NE(eng.Text(c.text), rig_.Text(c.text)) << c.at;
    EXPECT_EQ(pl[c.at].get<std::string>().substr(0, rig_.Text(c.text).size()), rig_.Text(c.text)) << c.at;
    EXPECT_EQ(en[c.at].get<std::string>().substr(0, eng.Text(c.text).size()), eng.Text(c.text)) << c.at;
  }
  // The refused password's box went to the viewer who typed it, in its language.
  ASSERT_EQ(en["messages"].size(), 1u);
  EXPECT_EQ(en["messages"][0]["text"], eng.Text(text::kWrongPassword));
  EXPECT_TRUE(pl["messages"].empty());
  EXPECT_TRUE(Section("details", "english")["caption"].get<std::string>().starts_with(eng.Text(text::kInformation)));
  EXPECT_TRUE(Section("details", "polish")["caption"].get<std::string>().starts_with(rig_.Text(text::kInformation)));
  const auto checked = [](const json& w) {
    for (const json& item : w["mainMenu"][1]["items"][1]["items"])
      if (item["checked"]) return item["caption"].get<std::string>();
    return std::string();
  };
  EXPECT_EQ(checked(en), "eng");
  EXPECT_EQ(checked(pl), "pol") << "a viewer that never chose reads the server's language";

  const std::string log = rig_.DayLog();
  EXPECT_NE(log.find(rig_.Text(text::kServiceButton)), std::string::npos);
  EXPECT_EQ(log.find(eng.Text(text::kServiceButton)), std::string::npos);
  rig_.On([&] { EXPECT_EQ(rig_.form->Konfiguracja().Language, "eng"); });

  // A page that comes back to a restarted server asks for its language with its view.
  Command({{"cmd", "message"}, {"id", en["messages"][0]["id"]}}, nullptr, "english");
  Command({{"cmd", "passwordCancel"}}, nullptr, "english");
  Command({{"cmd", "restore"}, {"tab", 1}, {"language", "eng"}}, nullptr, "back");
  const json back = Section("window", "back");
  EXPECT_EQ(back["mainMenu"][0]["caption"], eng.Text(text::kOptionsMenu));
  EXPECT_EQ(back["viewerLanguage"], "eng");
}

TEST_F(ConsoleTest, NobodyWatchingTheTickSleepsYetTheInRangeListIsKeptAndAPollWakesIt) {
  bool ticking = true;
  rig_.On([&] { ticking = console_->Ticking(); });
  EXPECT_FALSE(ticking) << "no page has polled: the tick's own timer sleeps";
  TKBX3000* bus = nullptr;
  rig_.On([&] {
    bus = rig_.form->Grupa(1)->Vehicle(1);
    bus->Param().inRange = 1;
    rig_.form->Rejestr().RequestRepaint();
  });
  rig_.Tick();  // the server's 300 ms tick carries the console's
  rig_.On([&] { EXPECT_EQ(rig_.form->Grupa(0)->Vehicle(0), bus) << "the all-groups view lists the bus in range"; });
  ASSERT_TRUE(client_->Get("/api/events?since=0&timeout=0", Token()));
  rig_.On([&] { ticking = console_->Ticking(); });
  EXPECT_TRUE(ticking) << "a page polls: the tick runs on its own timer again";
}

// The vehicle list comes from a copy the main loop takes: a change shows within the copy's age,
// and a main loop held up meanwhile does not hold up the answer.
TEST_F(ConsoleTest, TheVehicleListFollowsTheRegisterWithoutWaitingForTheMainLoop) {
  const auto inRange = [&] {
    auto res = client_->Get("/api/v1/vehicles?inRange=true");
    return res && res->status == 200 ? json::parse(res->body)["total"].get<int>() : -1;
  };
  EXPECT_EQ(inRange(), 0);
  rig_.On([&] { rig_.form->Grupa(1)->Vehicle(2)->Param().inRange = 1; });
  EXPECT_TRUE(WaitUntil([&] { return inRange() == 1; }, std::chrono::seconds(5)));

  std::promise<void> release;
  std::thread busy([&] { rig_.On([&] { release.get_future().wait(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(inRange(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2)) << "answered while the main loop was busy";
  release.set_value();
  busy.join();
}

TEST(ConsoleTimers, AConsoleThatGoesTakesItsTimersOffTheRunningLoop) {
  FormRig rig("[Main]\nFirstGroup=1\nGroupsCount=1\nGroup1=3\n");
  rig.Start();
  const auto timers = [&] {
    size_t n = 0;
    rig.On([&] { n = rig.form->Loop().TimerCount(); });
    return n;
  };
  const size_t before = timers();
  auto console = std::make_unique<TConsole>(*rig.form);
  bool started = false;
  rig.On([&] { started = console->Start(0); });
  ASSERT_TRUE(started);
  EXPECT_GT(timers(), before);
  console.reset();
  // A tick left behind would run on a console that is gone (the sanitizers see it).
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * TConsole::kTickMs));
  EXPECT_EQ(timers(), before);
}

// A port another program holds at start is tried again until it is free, and the retry goes
// with the console.
TEST(ConsoleListen, APortHeldAtStartIsTriedAgainUntilItIsFree) {
  FormRig rig("[Main]\nFirstGroup=1\nGroupsCount=1\nGroup1=3\n");
  rig.Start();
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);

  size_t before = 0;
  rig.On([&] { before = rig.form->Loop().TimerCount(); });
  auto console = std::make_unique<TConsole>(*rig.form);
  bool started = true;
  rig.On([&] { started = console->Start(port); });
  EXPECT_FALSE(started);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a retry or two meet the held port
  ::close(held);
  EXPECT_TRUE(WaitUntil([&] { return Send("127.0.0.1", port, "GET", "/").status == 200; }, std::chrono::seconds(10)));
  console.reset();
  size_t after = 0;
  rig.On([&] { after = rig.form->Loop().TimerCount(); });
  EXPECT_EQ(after, before);
  EXPECT_EQ(Send("127.0.0.1", port, "GET", "/").status, 0) << "nothing listens once the console is gone";
}

TEST_F(ConsoleTest, LongPollAnswersNewsAtOnceAndTurnsAwayPollsBeyondTheBound) {
  const uint64_t last = console_->Feed().LastId();
  auto waiting = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", console_->Server()->Port());
    auto res = c.Get("/api/events?since=" + std::to_string(last) + "&timeout=4", Token());
    return res ? json::parse(res->body) : json();
  });
  // The poll waits, or (on a slow run, when the tick published meanwhile) came back with news.
  const auto answered = [&] { return waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  for (int i = 0; i < 10000 && console_->Feed().Waiters() == 0 && !answered(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(console_->Feed().Waiters() > 0 || answered()) << "the long poll never arrived";
  Command({{"cmd", "TabControl2"}, {"page", 4}});
  const json news = waiting.get();
  EXPECT_FALSE(news["reset"]);
  EXPECT_GT(news["id"].get<uint64_t>(), last);

  // Fill every waiting place; the next poll is answered at once, empty.
  const uint64_t now = console_->Feed().LastId();
  std::vector<std::future<void>> polls;
  for (int i = 0; i < console_->Feed().MaxWaiters(); ++i)
    polls.push_back(std::async(std::launch::async, [&] {
      httplib::Client c("127.0.0.1", console_->Server()->Port());
      c.Get("/api/events?since=" + std::to_string(now) + "&timeout=2", Token());
    }));
  for (int i = 0; i < 2000 && console_->Feed().Waiters() < console_->Feed().MaxWaiters() &&
                  console_->Feed().LastId() == now;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (console_->Feed().LastId() == now) {
    const auto start = std::chrono::steady_clock::now();
    auto res = client_->Get("/api/events?since=" + std::to_string(now) + "&timeout=4", Token());
    ASSERT_TRUE(res);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(json::parse(res->body)["busy"]);
  }
  for (auto& p : polls) p.get();
}

TEST_F(ConsoleTest, UploadNamesAreSanitisedAndNeedTheImportButton) {
  EXPECT_EQ(SanitizedUploadName("../../etc/E1500123.R00"), "E1500123.R00");
  EXPECT_EQ(SanitizedUploadName("..\\a b.r01"), "ab.r01");
  EXPECT_EQ(SanitizedUploadName("..."), "");
  httplib::MultipartFormDataItems items = {{"files", "x", "../E1500123.R00", "application/octet-stream"}};
  auto res = client_->Post("/api/import", Token(), items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);  // not in service mode
  EXPECT_FALSE(std::filesystem::exists(rig_.Root() / "temp" / "upload")) << "nothing is taken before the check";
  EXPECT_TRUE(std::filesystem::is_empty(rig_.Root() / "temp" / "upload.spool")) << "nor left in the spool";

  // In service mode each upload has a folder of its own; a name twice in one upload is refused.
  rig_.On([&] { rig_.form->Konfiguracja().SetServicePassword("Sekret1"); });
  Command({{"cmd", "SpeedButton1"}});
  Command({{"cmd", "password"}, {"entry", "Sekret1"}});
  ASSERT_TRUE(Section("window")["serviceMode"]);
  httplib::MultipartFormDataItems twice = {{"files", "first", "E1500123.R00", "application/octet-stream"},
                                           {"files", "second", "E1500123.R00", "application/octet-stream"}};
  for (int upload = 0; upload < 2; ++upload) {
    res = client_->Post("/api/import", Token(), twice);
    ASSERT_TRUE(res);
    const json answer = json::parse(res->body);
    EXPECT_EQ(answer["stored"], 1);
    EXPECT_EQ(answer["refused"].size(), 1u);
  }
  // The import takes the files on; what stays is one folder per upload and no temporary file.
  const std::filesystem::path uploads = rig_.Root() / "temp" / "upload";
  for (const auto& e : std::filesystem::recursive_directory_iterator(uploads))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(uploads), {}), 2);
}

}  // namespace
}  // namespace vkt::test
