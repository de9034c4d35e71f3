// The data API and the metrics of the real server over real HTTP: make_demo_depot builds a
// depot, kbxsim plays its fleet on two pseudo-terminals, vkt serves its console on a free
// loopback port. The answers are checked against docs/api.yaml and the metrics with promtool.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/launcher.h"
#include "tests/app/child_process.h"
#include "tests/core/temp_folder.h"
#include "vkt/ui/console_server.h"

namespace vkt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// A loopback port that was free a moment ago.
int FreePort() {
  // Binding to port 0 lets the kernel choose a free loopback port, which getsockname then reads
  // back. The socket is closed at once, so the number is only a port that was free at that moment.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The depot, the simulator and the server are built once per suite and shared by every test
// through the static members. Only answers_ is per test, so later tests see histories, events and
// counters left by earlier ones.
class ApiOverDemoDepot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder;
    port = FreePort();
    // make_demo_depot writes the chosen port into the depot as the console's port, so Get can
    // reach vkt there. The six buses show up later as "vkt_vehicles 6".
    const RunResult made = RunAndWait(MAKE_DEMO_DEPOT,
                                      {Root().string(), "--buses", "6", "--lng", VKT_SOURCE_DIR "/lng", "--console-port",
                                       std::to_string(port)},
                                      Root(), 30s);
    ASSERT_TRUE(made.Ok());
    sim = new Child(Root(), {KBXSIM, "--fleet", "fleet.json", "--link", "tty/com1", "--link", "tty/com2", "--state",
                             "kbxsim-state.json"});
    // vkt is started only after tty/com2 exists, so the link devices it opens are already there.
    ASSERT_TRUE(WaitUntil([] { return fs::exists(Root() / "tty" / "com2"); }, 10s));
    vkt = new Child(Root(), {VKT_PROGRAM});
    // The buses answer once the threads run; the first visit brings them into range.
    const bool inRange = WaitUntil([] {
      // The status is tested first, so the body is parsed only once the server answered 200.
      // Before vkt listens, Get yields status 0 and an empty body.
      const auto [status, body] = Get("/api/v1/vehicles?inRange=true");
      return status == 200 && json::parse(body)["total"].get<int>() > 0;
    }, 120s);
    // On timeout, up to 1500 characters of the ports answer are shown to tell which line is stuck.
    ASSERT_TRUE(inRange) << "console port " << port << ": " << Get("/api/v1/ports").second.substr(0, 1500);
  }
  // Only vkt is stopped with SIGTERM and must exit 0. The simulator is killed by Child's
  // destructor, and the folder is deleted last, after both processes are gone. If setup failed
  // before vkt was made, only the deletes run.
  static void TearDownTestSuite() {
    if (vkt) {
      EXPECT_EQ(vkt->Stop(), 0);
    }
    delete vkt;
    delete sim;
    delete folder;
  }
  static const fs::path& Root() { return folder->path(); }

  // Each call uses a fresh client with a 10 s read timeout. A failed request, such as no
  // connection or a timeout, yields status 0 and an empty body instead of throwing.
  static std::pair<int, std::string> Get(const std::string& target) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    const auto res = client.Get(target.c_str());
    if (!res) return {0, {}};
    return {res->status, res->body};
  }

  // Fetches target, stores the answer for the schema check as the document's path and status.
  json Fetch(const std::string& target, const std::string& documentPath, int expected = 200) {
    const auto [status, body] = Get(target);
    EXPECT_EQ(status, expected) << target << ": " << body;
    // Each Fetch adds three strings, so size/3 numbers the files answer0.json, answer1.json and so
    // on. answers_ is per test, so the numbering restarts in each test and reuses the names in the
    // shared root.
    const fs::path file = Root() / ("answer" + std::to_string(answers_.size() / 3) + ".json");
    std::ofstream(file) << body;
    answers_.insert(answers_.end(), {documentPath, std::to_string(status), file.string()});
    // Parsing with exceptions off gives a discarded value for a body that is not JSON, so a bad
    // body fails the later expectations instead of throwing.
    return json::parse(body, nullptr, false);
  }

  // Every answer fetched so far fits the document.
  void ExpectAnswersFitTheDocument() {
    // The checker gets the document first, then one triple of path, status and answer file per
    // Fetch, in fetch order.
    std::vector<std::string> args = {VKT_SOURCE_DIR "/docs/api.yaml"};
    args.insert(args.end(), answers_.begin(), answers_.end());
    const RunResult r = RunAndWait(VKT_SOURCE_DIR "/tests/app/check_api_schema.py", args, Root(), 60s);
    EXPECT_EQ(r.exit_code, 0) << "see the lines above";
  }

  // Raw pointers, so TearDownTestSuite decides the order in which the processes and the folder go.
  static inline TempFolder* folder = nullptr;
  static inline Child* sim = nullptr;
  static inline Child* vkt = nullptr;
  static inline int port = 0;
  std::vector<std::string> answers_;
};

TEST_F(ApiOverDemoDepot, AnswersFitTheDocument) {
  const json ports = Fetch("/api/v1/ports", "/ports");
  // The demo depot is expected to show eight ports, the first of them open.
  ASSERT_EQ(ports["ports"].size(), 8u);
  EXPECT_EQ(ports["ports"][0]["state"], "open");
  Fetch("/api/v1/groups", "/groups");
  const json inRange = Fetch("/api/v1/vehicles?inRange=true&limit=1000", "/vehicles");
  ASSERT_FALSE(inRange["vehicles"].empty());
  for (const json& v : inRange["vehicles"]) EXPECT_TRUE(v["inRange"].get<bool>()) << v;
  const json& first = inRange["vehicles"][0];
  // The vehicle's key in the path is group/address, e.g. group 1 and address 5 give "1/5".
  const std::string at = std::to_string(first["group"].get<int>()) + "/" + std::to_string(first["address"].get<int>());
  const json vehicle = Fetch("/api/v1/vehicles/" + at, "/vehicles/{group}/{address}");
  EXPECT_EQ(vehicle["files"].size(), 12u);
  const json due = Fetch("/api/v1/vehicles/" + at + "/due", "/vehicles/{group}/{address}/due");
  EXPECT_EQ(due["kinds"].size(), 12u);
  EXPECT_FALSE(due["ports"].empty()) << "a vehicle in range is in range of some port";
  // The visit that brought the vehicle into range is in its history and in its port's.
  json history;
  // The history is written asynchronously, so it is polled with a plain Get until entries appear.
  // Only then is it fetched for the schema check, so the stored answer is not empty.
  EXPECT_TRUE(WaitUntil([&] {
    history = json::parse(Get("/api/v1/vehicles/" + at + "/history").second, nullptr, false);
    return history.is_object() && !history["entries"].empty();
  }, 20s));
  Fetch("/api/v1/vehicles/" + at + "/history", "/vehicles/{group}/{address}/history");
  // The port used is the vehicle's first in-range port. Its history, even limited to ten entries,
  // must hold a visit on that port.
  const int port = first["ports"][0];
  const json ofPort = Fetch("/api/v1/ports/" + std::to_string(port) + "/history?limit=10", "/ports/{port}/history");
  bool visit = false;
  for (const json& e : ofPort["entries"]) visit |= e["type"] == "visit" && e["port"] == port;
  EXPECT_TRUE(visit) << ofPort.dump(1);
  EXPECT_TRUE(fs::exists(Root() / "Data" / "history.sqlite-wal")) << "the history runs in WAL mode";
  // Error answers are stored too, so the schema check also covers 404 and 400 bodies. These come
  // from a port number past the eight, a vehicle not in the depot, a limit of 5000 and a
  // non-numeric port filter.
  Fetch("/api/v1/ports/9/history", "/ports/{port}/history", 404);
  Fetch("/api/v1/files", "/files");
  const json events = Fetch("/api/v1/events?limit=50", "/events");
  EXPECT_FALSE(events["events"].empty());
  Fetch("/api/v1/vehicles/1/0", "/vehicles/{group}/{address}", 404);
  Fetch("/api/v1/vehicles?limit=5000", "/vehicles", 400);
  Fetch("/api/v1/events?port=x", "/events", 400);
  ExpectAnswersFitTheDocument();
}

TEST_F(ApiOverDemoDepot, PagesAndFiltersAreBounded) {
  const json all = Fetch("/api/v1/vehicles?limit=1000", "/vehicles");
  const int total = all["total"];
  ASSERT_GE(total, 2);
  std::vector<json> paged;
  // Pages of two at offsets 0, 2, 4 and so on must add up to the single large listing, in the same
  // order. Six vehicles, for example, take offsets 0, 2 and 4. Every page must also report the
  // same total.
  for (int offset = 0; offset < total; offset += 2) {
    const json page = Fetch("/api/v1/vehicles?limit=2&offset=" + std::to_string(offset), "/vehicles");
    EXPECT_EQ(page["total"], total);
    EXPECT_LE(page["vehicles"].size(), 2u);
    for (const json& v : page["vehicles"]) paged.push_back(json::array({v["group"], v["address"]}));
  }
  ASSERT_EQ(static_cast<int>(paged.size()), total);
  for (int i = 0; i < total; ++i) EXPECT_EQ(paged[i], json::array({all["vehicles"][i]["group"], all["vehicles"][i]["address"]}));

  const int group = all["vehicles"][0]["group"];
  const json ofGroup = Fetch("/api/v1/vehicles?group=" + std::to_string(group), "/vehicles");
  for (const json& v : ofGroup["vehicles"]) EXPECT_EQ(v["group"], group);
  const json onPort = Fetch("/api/v1/events?port=1&limit=20", "/events");
  for (const json& e : onPort["events"]) EXPECT_EQ(e["port"], 1);
  // The lastId of the port-1 page is used as the before cursor, so every event in that answer must
  // have a smaller id.
  const json older = Fetch("/api/v1/events?limit=5&before=" + std::to_string(onPort["lastId"].get<uint64_t>()), "/events");
  for (const json& e : older["events"]) EXPECT_LT(e["id"].get<uint64_t>(), onPort["lastId"].get<uint64_t>());
  ExpectAnswersFitTheDocument();
}

TEST_F(ApiOverDemoDepot, MetricsPassPromtoolAndCountTheLink) {
  const auto [status, body] = Get("/metrics");
  ASSERT_EQ(status, 200);
  const fs::path file = Root() / "metrics.txt";
  std::ofstream(file) << body;
  // The shell feeds the saved file to promtool on standard input, run with Root as the working
  // directory.
  const RunResult r = RunAndWait("/bin/sh", {"-c", "promtool check metrics < metrics.txt"}, Root(), 60s);
  EXPECT_EQ(r.exit_code, 0) << body.substr(0, 3000);
  EXPECT_NE(body.find("vkt_port_frames_sent_total{port=\"1\""), std::string::npos) << body.substr(0, 2000);
  EXPECT_NE(body.find("vkt_vehicles 6"), std::string::npos) << body.substr(0, 2000);
  // The presence queries go out all the time: the port's counter moves.
  const auto sent = [](const std::string& text) {
    const std::string key = "vkt_port_frames_sent_total{port=\"1\"";
    const size_t at = text.find(key);
    // The value follows the "} " that closes the series' labels. Without the series the lambda
    // yields 0, so the wait then needs any positive value.
    return at == std::string::npos ? 0.0 : std::stod(text.substr(text.find("} ", at) + 2));
  };
  const double before = sent(body);
  EXPECT_TRUE(WaitUntil([&] { return sent(Get("/metrics").second) > before; }, 10s));
}

}  // namespace
}  // namespace vkt
