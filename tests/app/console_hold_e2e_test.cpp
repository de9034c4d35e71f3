// Slow and idle clients cannot hold the console's front door. The real vkt runs in a demo depot
// with its fleet on kbxsim, and one kind of slow client per case comes at it from loopback: 600
// from one address and 600 from as many addresses at once, each connecting again whenever it is
// cut off. Throughout, the page loads within 2 s from another address, vkt's descriptors and
// memory stay bounded by the connection caps, no connection outlives its deadline, and once the
// clients are gone vkt is back to its idle descriptors within seconds.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/console_depot.h"
#include "tests/app/loopback_http.h"
#include "tests/app/loopback_https.h"
#include "tests/app/process_usage.h"
#include "tests/app/slow_clients.h"

namespace vkt {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int kMaxConnections = 256;
constexpr int kPerAddress = 16;
constexpr int kHeadSeconds = 5;
constexpr int kBodySeconds = 10;
constexpr int kClients = 600;
constexpr milliseconds kPageLoad = 2s;
constexpr milliseconds kGiveUp = 5s;  // a page load that failed anyway, so that the watch goes on
constexpr int kSpareDescriptors = 64;
constexpr long kSpareKiB = 64 * 1024;
constexpr int kNearIdle = 8;  // log files and the like that vkt opens now and then
constexpr milliseconds kDeadlineSlack = 2s;  // the server's reaper ticks, a busy machine

constexpr const char* kRefusalLine = "Konsola: za dużo połączeń";
const std::string kHead = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const std::string kSmallPage = "GET /console.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct HoldCase {
  SlowKind kind;
  bool tls = false;
  std::chrono::seconds phase;  // how long the clients come at vkt
  int deadline;                // seconds a connection may last after its connect or its answer
  bool refusedWithAnswer;      // the opening is a whole request head: beyond the cap it gets a 503
};

std::string PrintName(const testing::TestParamInfo<HoldCase>& info) { return info.param.kind.name; }
void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.kind.name; }

const HoldCase kCases[] = {
    {{.name = "SlowHead", .opening = kHead, .trickle = "X-Slow: 1\r\n"}, false, 10s, kHeadSeconds, false},
    {{.name = "SlowBody",
      .opening = "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: 100\r\n\r\n",
      .trickle = "password=slowly",
      .pace = 2s,
      .spread = 0ms},
     false, 13s, kBodySeconds, true},
    {{.name = "SlowSecondRequest", .opening = kSmallPage, .answerFirst = true, .trickle = kHead}, false, 10s, kHeadSeconds,
     true},
    {{.name = "IdleKeptAlive", .opening = kSmallPage, .answerFirst = true, .trickle = ""}, false, 10s, kHeadSeconds, true},
    // A TLS record header of a ClientHello, then its body a byte at a time.
    {{.name = "SlowTlsHandshake",
      .opening = std::string("\x16", 1),
      .trickle = std::string("\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03\x5a\x17\x90\x2e\x41\x0c", 16)},
     true, 10s, kHeadSeconds, false},
};

// Loads the page every 500 ms and samples vkt's descriptors and memory every 100 ms, each on a
// thread of its own, until stopped (at most 60 s). Construction and Stop: the test's thread.
class Watch {
 public:
  struct Load {
    milliseconds at;    // since the watch began
    milliseconds took;
    Reply reply;
  };

  Watch(pid_t pid, std::function<Reply()> load) {
    const Clock::time_point begin = Clock::now(), end = begin + 60s;
    loader_ = std::thread([this, load, begin, end] {
      while (!stop_ && Clock::now() < end) {
        const Clock::time_point start = Clock::now();
        Reply reply = load();
        const auto since = [&](Clock::time_point t) { return std::chrono::duration_cast<milliseconds>(t - begin); };
        loads_.push_back({since(start), since(Clock::now()) - since(start), std::move(reply)});
        std::this_thread::sleep_until(start + 500ms);
      }
    });
    sampler_ = std::thread([this, pid, end] {
      while (!stop_ && Clock::now() < end) {
        peakDescriptors_ = std::max(peakDescriptors_, OpenDescriptors(pid));
        peakKiB_ = std::max(peakKiB_, ResidentKiB(pid));
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~Watch() { Stop(); }
  void Stop() {
    stop_ = true;
    if (loader_.joinable()) loader_.join();
    if (sampler_.joinable()) sampler_.join();
  }
  // After Stop.
  const std::vector<Load>& Loads() const { return loads_; }
  int PeakDescriptors() const { return peakDescriptors_; }
  long PeakKiB() const { return peakKiB_; }

 private:
  std::atomic<bool> stop_{false};
  std::vector<Load> loads_;
  int peakDescriptors_ = 0;
  long peakKiB_ = 0;
  std::thread loader_, sampler_;
};

class ConsoleFrontDoor : public ConsoleDepot {
 protected:
  void SetUp() override {
    ConsoleDepot::SetUp();
    if (HasFatalFailure()) return;
    Set("Console", "MaxConnections", std::to_string(kMaxConnections));
    Set("Console", "MaxConnectionsPerAddress", std::to_string(kPerAddress));
    Set("Console", "HeadSeconds", std::to_string(kHeadSeconds));
    // 1,200 client sockets and those of the page loads.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, 2 * kClients + 256u);
  }
  // Day-log lines about refused connections.
  int RefusalLines() {
    const std::string log = DayLog();
    int n = 0;
    for (size_t at = log.find(kRefusalLine); at != std::string::npos; at = log.find(kRefusalLine, at + 1)) ++n;
    return n;
  }
};

class ConsoleHold : public ConsoleFrontDoor, public testing::WithParamInterface<HoldCase> {};

void Report(const char* who, const SlowFigures& f) {
  std::string answers;
  for (const auto& [status, n] : f.answers) answers += " " + std::to_string(status) + "x" + std::to_string(n);
  const long long shortest = f.closedByServer ? static_cast<long long>(f.shortestHold.count()) : -1;
  std::printf("  %s: %d connections (%d not made), at most %d up at once, %d closed by vkt after %lld to %lld ms; "
              "answers:%s\n",
              who, f.connected, f.notConnected, f.peakOpen, f.closedByServer, shortest,
              static_cast<long long>(f.longestHold.count()), answers.empty() ? " none" : answers.c_str());
}

TEST_P(ConsoleHold, SlowClientsHoldNeitherThePageNorTheServer) {
  const HoldCase& c = GetParam();
  if (c.tls) UseCertificate();
  const auto sim = StartFleet();
  StartVkt();
  ASSERT_EQ(scheme, c.tls ? "https" : "http");
  const std::string certificate = (Root() / "cert.pem").string();
  const auto load = [&] {
    return c.tls ? SendTls("127.0.0.1", port, certificate, "GET", "/", {}, {}, kGiveUp)
                 : Send("127.0.0.1", port, "GET", "/", {}, {}, kGiveUp);
  };
  ASSERT_EQ(load().status, 200);
  std::this_thread::sleep_for(1s);
  const pid_t pid = vkt->Pid();
  const int idleDescriptors = OpenDescriptors(pid);
  const long idleKiB = ResidentKiB(pid);

  SlowClients oneAddress(c.kind, kClients, [](int) { return "127.0.1.1"; }, port);
  SlowClients manyAddresses(c.kind, kClients, [](int i) {
    return "127.0." + std::to_string(2 + i / 250) + "." + std::to_string(1 + i % 250);
  }, port);
  Watch watch(pid, load);
  oneAddress.Start(c.phase + 5s);
  manyAddresses.Start(c.phase + 5s);
  std::this_thread::sleep_for(c.phase);
  watch.Stop();
  oneAddress.Stop();
  manyAddresses.Stop();
  const Clock::time_point gone = Clock::now();
  const bool back = WaitUntil([&] { return OpenDescriptors(pid) <= idleDescriptors + kNearIdle; }, 10s);
  const auto backAfter = std::chrono::duration_cast<milliseconds>(Clock::now() - gone);

  milliseconds slowest{0};
  std::string failed;
  for (const Watch::Load& l : watch.Loads()) {
    slowest = std::max(slowest, l.took);
    const bool hsts = !c.tls || l.reply.headers.contains("strict-transport-security");
    if (l.reply.status != 200 || l.took > kPageLoad || !hsts)
      failed += " [at " + std::to_string(l.at.count()) + " ms: " + std::to_string(l.reply.status) + " in " +
                std::to_string(l.took.count()) + " ms" + (hsts ? "" : ", no Strict-Transport-Security") + "]";
  }
  std::printf("%s: %zu page loads, slowest %lld ms; descriptors idle %d, peak %d, back to %d after %lld ms; "
              "RSS idle %ld KiB, peak %ld KiB\n",
              c.kind.name, watch.Loads().size(), static_cast<long long>(slowest.count()), idleDescriptors,
              watch.PeakDescriptors(), OpenDescriptors(pid), static_cast<long long>(backAfter.count()), idleKiB,
              watch.PeakKiB());
  Report("one address", oneAddress.Figures());
  Report("many addresses", manyAddresses.Figures());

  EXPECT_TRUE(failed.empty()) << "page loads that failed or took over 2 s:" << failed;
  EXPECT_GE(watch.Loads().size(), static_cast<size_t>(c.phase / 1s));
  EXPECT_LT(watch.PeakDescriptors(), idleDescriptors + kMaxConnections + kSpareDescriptors);
  EXPECT_LT(watch.PeakKiB(), idleKiB + kSpareKiB);
  EXPECT_TRUE(back) << "descriptors still open 10 s after the clients went: " << OpenDescriptors(pid) << ", idle "
                    << idleDescriptors;
  for (const SlowClients* clients : {&oneAddress, &manyAddresses}) {
    SlowFigures f = clients->Figures();
    EXPECT_GE(f.connected, kClients) << "the clients hardly came at vkt";
    EXPECT_LE(f.longestHold, std::chrono::seconds(c.deadline) + kDeadlineSlack);
    EXPECT_EQ(f.refusalsWithoutRetry, 0) << "503 answers must carry Retry-After and Connection: close";
  }
  // Beyond its cap an address is told to come back later.
  if (c.refusedWithAnswer) {
    EXPECT_GT(oneAddress.Figures().answers[503], 0);
  }
  // One line a minute at most, however many connections were refused: here, with less than a
  // minute since the first refusal, exactly one.
  EXPECT_EQ(RefusalLines(), 1);
  EXPECT_EQ(vkt->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(FrontDoor, ConsoleHold, testing::ValuesIn(kCases), PrintName);

// Below the caps nothing is pushed out, so each kind of plain slow connection lasts until its own
// deadline, neither much longer nor shorter.
TEST_F(ConsoleFrontDoor, SlowConnectionsBelowTheCapsAreCutAtTheirDeadlines) {
  const auto sim = StartFleet();
  StartVkt();
  std::vector<std::pair<const HoldCase*, std::unique_ptr<SlowClients>>> kinds;
  for (const HoldCase& c : kCases) {
    if (c.tls) continue;
    const std::string from = "127.0.3." + std::to_string(kinds.size() + 1);
    kinds.emplace_back(&c, std::make_unique<SlowClients>(c.kind, 8, [from](int) { return from; }, port));
    kinds.back().second->Start(30s);
  }
  std::this_thread::sleep_for(std::chrono::seconds(kBodySeconds) + 2s);
  for (auto& [c, clients] : kinds) {
    clients->Stop();
    SlowFigures f = clients->Figures();
    Report(c->kind.name, f);
    SCOPED_TRACE(c->kind.name);
    EXPECT_GE(f.closedByServer, 8);
    EXPECT_GE(f.shortestHold, std::chrono::seconds(c->deadline) - 500ms);
    EXPECT_LE(f.longestHold, std::chrono::seconds(c->deadline) + kDeadlineSlack);
    EXPECT_EQ(f.answers[503], 0);
  }
  EXPECT_EQ(vkt->Stop(), 0);
}

}  // namespace
}  // namespace vkt
