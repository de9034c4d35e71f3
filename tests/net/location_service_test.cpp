/*
 * Checks LocationService, a TCP server that answers $ANT_VKT requests with antenna records taken
 * from AntennaEventLists. It also checks FeedLocationByte, the byte-by-byte command parser the
 * server uses. recordClock_ stamps records at 10:58:07 and answerClock_ stamps replies at
 * 11:00:30, which is why both times appear in the ANT_VKT3 reply. StartWith must run before a test
 * uses lists_ or service_: it creates the lists first, then builds the service over them and
 * starts it on loopback. A record that has been handed out is gone from the list, so each reply
 * uses up one record.
 */
#include "vkt/net/location_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "common/ini.h"
#include "tests/net/tcp_test_client.h"
#include "vkt/net/location_command.h"
#include "vkt/net/location_reply.h"

namespace vkt {
namespace {

using std::chrono::milliseconds;
using testing::TcpTestClient;

constexpr milliseconds kNoReply{150};

// Builds the record the replies are read from. In the ANT_VKT3 reply its fields appear as 147, 131
// (0x83), 4660 and 17 (0x0011), so brigade and status are printed in decimal.
sParamPojazdu Answer(uint8_t group, uint8_t address, uint16_t number) {
  sParamPojazdu r;
  r.group = group;
  r.address = address;
  r.PojNr = number;
  r.line = 147;
  r.brigade = 0x83;
  r.extraWord = 4660;
  r.status = 0x0011;
  return r;
}

// Yields the port flags 1;0;0;0;0;0;0;0 that open each reply built from such a record.
constexpr uint8_t kPort1Only[kPortCount] = {1, 0, 0, 0, 0, 0, 0, 0};

class LocationServiceTest : public ::testing::Test {
 protected:
  void StartWith(int cntRec, LocationServiceSettings settings = {}) {
    lists_ = std::make_unique<AntennaEventLists>(cntRec, recordClock_);
    if (settings.port == 8090) settings.port = 0;  // free ports unless a test asks for some
    settings.bind = "127.0.0.1";
    service_ = std::make_unique<LocationService>(*lists_, settings, "DEPOT1", answerClock_);
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
  }

  ManualClock recordClock_{ManualClock::LocalMoment(2024, 5, 6, 10, 58, 7)};
  ManualClock answerClock_{ManualClock::LocalMoment(2024, 5, 6, 11, 0, 30)};
  std::unique_ptr<AntennaEventLists> lists_;
  std::unique_ptr<LocationService> service_;
};

TEST_F(LocationServiceTest, AntVktHandsOutTheRecordOnceThenStaysSilent) {
  StartWith(300);
  lists_->Record(kPort1Only, Answer(3, 12, 1234));
  TcpTestClient client(service_->Port(0));
  ASSERT_TRUE(client.Connected());
  client.Send("$ANT_VKT*");
  // The ANT_VKT reply holds the depot name, the eight port flags, group 3, address 12, and then
  // the record's time and date, ending in * and CR LF.
  EXPECT_EQ(client.ReadLine(), "$DEPOT1;1;0;0;0;0;0;0;0;3;12;10:58:07;2024-05-06;*\r\n");
  // Handing the record out removed it from list 0.
  EXPECT_EQ(lists_->Size(0), 0);
  client.Send("$ANT_VKT*");
  EXPECT_EQ(client.ReadLine(kNoReply), "");
  EXPECT_EQ(service_->locationPacket.load(), 1);
  EXPECT_EQ(service_->locationUsed.load(), 1);
}

TEST_F(LocationServiceTest, EachCommandHasItsFormat) {
  StartWith(300);
  const uint8_t ports[kPortCount] = {0, 1, 0, 0, 0, 0, 0, 1};
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {"$ANT_VKT2*", "$DEPOT1;0;1;0;0;0;0;0;1;5;7;4321;10:58:07;2024-05-06;*\r\n"},
      {"$ANT_VKT3*",
       "$DEPOT1;0;1;0;0;0;0;0;1;5;7;4321;147;131;4660;17;2024-05-06;10:58:07;2024-05-06;11:00:30;*\r\n"},
  };
  TcpTestClient client(service_->Port(0));
  for (const Case& c : cases) {
    // A fresh record goes in before each request, since the previous one was used up by its reply.
    lists_->Record(ports, Answer(5, 7, 4321));
    client.Send(c.request);
    EXPECT_EQ(client.ReadLine(), c.reply) << c.request;
  }
}

TEST_F(LocationServiceTest, UnknownTextsAndStrayBytesGetNoAnswer) {
  StartWith(300);
  lists_->Record(kPort1Only, Answer(3, 12, 1234));
  TcpTestClient client(service_->Port(0));
  // A fourth variant, lower case, a * inside the name and a missing final * each fail to form a
  // command.
  for (const char* request : {"$ANT_VKT4*", "$ant_vkt*", "$ANT_*VKT*", "$ANT_VKT"}) {
    client.Send(request);
    EXPECT_EQ(client.ReadLine(kNoReply), "") << request;
  }
  // The record is still there, ready for the request below.
  EXPECT_EQ(lists_->Size(0), 1);
  // Bytes before "$" are dropped by it.
  client.Send("garbage$ANT_VKT2*");
  EXPECT_EQ(client.ReadLine(), "$DEPOT1;1;0;0;0;0;0;0;0;3;12;1234;10:58:07;2024-05-06;*\r\n");
}

TEST_F(LocationServiceTest, EachServerDeliversItsOwnCopyOfTheNewestRecords) {
  StartWith(2);
  for (uint16_t n = 1; n <= 5; ++n) lists_->Record(kPort1Only, Answer(1, static_cast<uint8_t>(n), n));
  for (int server = 0; server < 2; ++server) {
    TcpTestClient client(service_->Port(server));
    // Each server yields records 3, 4 and 5, oldest first, and then nothing. The second server
    // gets the same three, so requests to one server do not use up the other's records.
    for (int n = 3; n <= 5; ++n) {
      client.Send("$ANT_VKT2*");
      EXPECT_EQ(client.ReadLine(), "$DEPOT1;1;0;0;0;0;0;0;0;1;" + std::to_string(n) + ";" + std::to_string(n) +
                                       ";10:58:07;2024-05-06;*\r\n")
          << "server " << server;
    }
    client.Send("$ANT_VKT2*");
    EXPECT_EQ(client.ReadLine(kNoReply), "") << "server " << server;
  }
}

TEST_F(LocationServiceTest, SecondServerListensOneBelowThePort) {
  lists_ = std::make_unique<AntennaEventLists>(300, recordClock_);
  // Look for a free neighbouring pair high up.
  for (uint16_t port = 47000 + static_cast<uint16_t>(getpid() % 500) * 4; port < 60000; port += 2) {
    LocationServiceSettings settings;
    settings.port = port;
    settings.bind = "127.0.0.1";
    LocationService service(*lists_, settings, "DEPOT1", answerClock_);
    if (!service.Start()) continue;
    EXPECT_EQ(service.Port(0), port);
    // The second listener sits one below the configured port.
    EXPECT_EQ(service.Port(1), port - 1);
    lists_->Record(kPort1Only, Answer(3, 12, 1234));
    TcpTestClient client(port - 1);
    client.Send("$ANT_VKT*");
    EXPECT_NE(client.ReadLine(), "");
    return;
  }
  FAIL() << "no free port pair";
}

TEST_F(LocationServiceTest, JunkLongInputAndSilentClientsNeverStopOthers) {
  LocationServiceSettings settings;
  settings.maxConnections = 3;
  settings.idleTimeout = milliseconds(300);
  StartWith(300, settings);
  lists_->Record(kPort1Only, Answer(3, 12, 1234));
  lists_->Record(kPort1Only, Answer(3, 13, 1235));

  TcpTestClient silent(service_->Port(0));
  TcpTestClient flood(service_->Port(0));
  flood.Send(std::string(200000, 'A'));  // no framing at all: the buffer index just wraps
  TcpTestClient asker(service_->Port(0));
  asker.Send("$ANT_VKT*");
  EXPECT_NE(asker.ReadLine(), "");
  // Beyond the bound: closed at once, the others stay.
  TcpTestClient extra(service_->Port(0));
  // maxConnections is 3, and silent, flood and asker already fill it, so this fourth connection is
  // refused.
  EXPECT_TRUE(extra.ClosedWithin(milliseconds(1000)));
  // The flooding client still speaks the protocol afterwards.
  flood.Send("$ANT_VKT*");
  EXPECT_NE(flood.ReadLine(), "");
  // The silent one is dropped after the idle time.
  EXPECT_TRUE(silent.ClosedWithin(milliseconds(2000)));
}

TEST_F(LocationServiceTest, StopClosesOpenConnections) {
  StartWith(300);
  TcpTestClient client(service_->Port(0));
  ASSERT_TRUE(client.Connected());
  service_->Stop();
  service_->Join();
  EXPECT_TRUE(client.ClosedWithin(milliseconds(1000)));
  EXPECT_EQ(service_->Port(0), 0);
}

TEST(LocationServiceSettingsTest, BindAndPortComeFromVozi) {
  const auto path = std::filesystem::temp_directory_path() / ("vozi-" + std::to_string(getpid()) + ".ini");
  std::ofstream(path) << "[Vozi]\r\nPort=9000\r\nBind=10.1.2.3\r\n";
  // The file uses CR LF line ends and holds a [Vozi] section.
  const LocationServiceSettings s = LocationServiceSettings::FromIni(TIniFile(path));
  EXPECT_EQ(s.port, 9000);
  EXPECT_EQ(s.bind, "10.1.2.3");
  std::filesystem::remove(path);
  // With the file gone, FromIni returns the defaults: port 8090 and an empty bind address.
  const LocationServiceSettings d = LocationServiceSettings::FromIni(TIniFile(path));
  EXPECT_EQ(d.port, 8090);
  EXPECT_EQ(d.bind, "");
}

TEST(LocationCommandTest, FramingAndWrapOfTheBuffer) {
  struct Case {
    std::string bytes;
    LocationCommand last;
  } cases[] = {
      {"$ANT_VKT*", LocationCommand::kAntVkt},
      {"$ANT_VKT2*", LocationCommand::kAntVkt2},
      {"$ANT_VKT3*", LocationCommand::kAntVkt3},
      {"$ANT_VKT4*", LocationCommand::kUnknown},
      {"xx$ANT_VKT*", LocationCommand::kAntVkt},
      {"ANT_VKT*", LocationCommand::kAntVkt},  // no "$" needed on a fresh buffer
      {"$*", LocationCommand::kUnknown},
      // 256 stored bytes bring the index round to 0, so the text restarts.
      {"$" + std::string(256, 'Q') + "ANT_VKT*", LocationCommand::kAntVkt},
      {"$" + std::string(255, 'Q') + "ANT_VKT*", LocationCommand::kUnknown},
  };
  for (const Case& c : cases) {
    LocationCommandBuffer buffer;
    LocationCommand last = LocationCommand::kNone;
    // last keeps only the result of the final byte, and that result is what each case checks.
    for (char b : c.bytes) last = FeedLocationByte(buffer, b);
    EXPECT_EQ(last, c.last) << c.bytes.substr(0, 20);
  }
}

}  // namespace
}  // namespace vkt
