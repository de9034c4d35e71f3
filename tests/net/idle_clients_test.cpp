// Idle clients cannot hold the location and terminal services: a flood of silent connections
// from one address is capped per address, and a connection that never asked gives its slot to a
// newcomer once its grace time is over.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "tests/net/tcp_test_client.h"
#include "vkt/fleet/antenna_events.h"
#include "vkt/net/location_service.h"
#include "vkt/net/terminal_service.h"

namespace vkt {
namespace {

using std::chrono::milliseconds;
using testing::TcpTestClient;

constexpr int kFlood = 64;
constexpr milliseconds kAtOnce{1000};

// One service under test: its port, the request a real client makes and the cap per address.
struct ServiceUnderTest {
  uint16_t port = 0;
  std::string request;
  std::string replyStart;
  int perAddress = 0;
  std::shared_ptr<void> keep;  // the running service and what it needs
};

struct LocationRig {
  ManualClock clock{ManualClock::LocalMoment(2024, 5, 6, 10, 58, 7)};
  AntennaEventLists lists{300, clock};
  std::unique_ptr<LocationService> service;
};

ServiceUnderTest StartLocation(milliseconds grace) {
  auto rig = std::make_shared<LocationRig>();
  LocationServiceSettings settings;
  settings.port = 0;
  settings.bind = "127.0.0.1";
  settings.requestGrace = grace;
  rig->service = std::make_unique<LocationService>(rig->lists, settings, "DEPOT1", rig->clock);
  EXPECT_TRUE(rig->service->Start());
  const uint8_t port1[kPortCount] = {1, 0, 0, 0, 0, 0, 0, 0};
  sParamPojazdu answer;
  answer.group = 3;
  answer.address = 12;
  for (int i = 0; i < 4; ++i) rig->lists.Record(port1, answer);
  return {rig->service->Port(0), "$ANT_VKT*", "$DEPOT1;", settings.maxPerAddress, rig};
}

ServiceUnderTest StartTerminal(milliseconds grace) {
  TerminalServiceSettings settings;
  settings.port = 0;
  settings.bind = "127.0.0.1";
  settings.requestGrace = grace;
  auto service = std::make_shared<TerminalService>(settings, [] { return nullptr; });
  EXPECT_TRUE(service->Start());
  return {service->Port(), "KBX_SHOW_SCREEN\r\n", "KBX3000_SCREEN;Poj=0;", settings.maxPerAddress, service};
}

struct Case {
  const char* name;
  std::function<ServiceUnderTest(milliseconds)> start;
};
const Case kServices[] = {{"location", StartLocation}, {"terminal", StartTerminal}};

std::vector<std::unique_ptr<TcpTestClient>> Flood(uint16_t port, const char* from) {
  std::vector<std::unique_ptr<TcpTestClient>> idle;
  for (int i = 0; i < kFlood; ++i) idle.push_back(std::make_unique<TcpTestClient>(port, from));
  return idle;
}

int ClosedCount(std::vector<std::unique_ptr<TcpTestClient>>& clients, milliseconds within) {
  int closed = 0;
  for (auto& c : clients) closed += c->ClosedWithin(within);
  return closed;
}

TEST(IdleClients, FloodFromOneAddressIsCappedAndAnotherClientIsAnsweredAtOnce) {
  for (const Case& c : kServices) {
    SCOPED_TRACE(c.name);
    ServiceUnderTest s = c.start(std::chrono::minutes(1));
    auto idle = Flood(s.port, "127.0.0.2");
    TcpTestClient real(s.port, "127.0.0.1");
    ASSERT_TRUE(real.Connected());
    ASSERT_TRUE(real.Send(s.request));
    EXPECT_EQ(real.ReadLine(kAtOnce).rfind(s.replyStart, 0), 0u);
    // Beyond the cap the flood was closed at once; the capped ones are still within their grace.
    EXPECT_EQ(ClosedCount(idle, milliseconds(50)), kFlood - s.perAddress);
  }
}

TEST(IdleClients, SilentConnectionsGiveWayToARequestFromTheSameAddress) {
  for (const Case& c : kServices) {
    SCOPED_TRACE(c.name);
    ServiceUnderTest s = c.start(milliseconds(1500));
    auto idle = Flood(s.port, "127.0.0.3");
    // Still within their grace: a newcomer from that address finds the cap full.
    TcpTestClient early(s.port, "127.0.0.3");
    EXPECT_TRUE(early.ClosedWithin(kAtOnce));
    std::this_thread::sleep_for(milliseconds(1600));
    TcpTestClient real(s.port, "127.0.0.3");
    ASSERT_TRUE(real.Send(s.request));
    EXPECT_EQ(real.ReadLine(kAtOnce).rfind(s.replyStart, 0), 0u);
    // A client that has asked keeps its slot against later newcomers.
    for (int i = 0; i < s.perAddress; ++i) TcpTestClient(s.port, "127.0.0.3");
    ASSERT_TRUE(real.Send(s.request));
    EXPECT_EQ(real.ReadLine(kAtOnce).rfind(s.replyStart, 0), 0u);
  }
}

}  // namespace
}  // namespace vkt
