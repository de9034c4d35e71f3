/*
 * Checks TerminalService, a TCP server that answers each KBX_SHOW_SCREEN line with the number and
 * registration text of the selected vehicle. The service reads selected_ through a callback on
 * every request, so changing it between requests changes the next answer. Register writes a
 * registration text into a vehicle's configuration before a test selects that vehicle.
 * IsKbxShowScreen is the name check the server applies to each incoming line.
 */
#include "vkt/net/terminal_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "tests/net/tcp_test_client.h"
#include "tests/net/vehicles_fixture.h"

namespace vkt {
namespace {

using std::chrono::milliseconds;
using testing::TcpTestClient;

class TerminalServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TerminalServiceSettings settings;
    settings.port = 0;
    settings.bind = "127.0.0.1";
    service_ = std::make_unique<TerminalService>(settings, [this] { return selected_.load(); });
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
  }
  void Register(TKBX3000& v, const char* text) {
    sKonfigPojazdu k{};
    // Copies at most sizeof tekst2 bytes; a shorter text leaves the remaining bytes zero, as set
    // by the {} initialiser.
    std::memcpy(k.tekst2, text, std::min(std::strlen(text), sizeof k.tekst2));
    v.UstawKonfiguracje(k);
  }

  testing::TestVehicles vehicles_;
  std::atomic<const TKBX3000*> selected_{nullptr};
  std::unique_ptr<TerminalService> service_;
};

TEST_F(TerminalServiceTest, RepliesWithTheSelectedVehicleAndFollowsTheSelection) {
  TKBX3000& a = vehicles_.Add(1234);
  TKBX3000& b = vehicles_.Add(77);
  Register(a, "ABC12345");
  Register(b, "WX9");
  selected_ = &a;
  TcpTestClient client(service_->Port());
  ASSERT_TRUE(client.Connected());
  for (int i = 0; i < 2; ++i) {
    client.Send("KBX_SHOW_SCREEN\r\n");
    EXPECT_EQ(client.ReadLine(), "KBX3000_SCREEN;Poj=1234;Rej=ABC12345;0A;30\r\n");
  }
  EXPECT_EQ(service_->terminalPacket.load(), 1);
  selected_ = &b;
  client.Send("KBX_SHOW_SCREEN;12;x\n");  // parameters are ignored
  EXPECT_EQ(client.ReadLine(), "KBX3000_SCREEN;Poj=77;Rej=WX9;0A;30\r\n");
}

TEST_F(TerminalServiceTest, NoSelectionGivesVehicleZeroWithAnEmptyRegistration) {
  TcpTestClient client(service_->Port());
  client.Send("KBX_SHOW_SCREEN\r\n");
  EXPECT_EQ(client.ReadLine(), "KBX3000_SCREEN;Poj=0;Rej=;0A;30\r\n");
}

TEST_F(TerminalServiceTest, OtherAndOverlongLinesAreIgnored) {
  selected_ = &vehicles_.Add(5);
  TcpTestClient client(service_->Port());
  client.Send("HELLO\r\nKBX_SHOW\r\n" + std::string(100000, 'K') + "\r\n");
  // None of the three lines gets a reply within 200 ms, including the 100000-byte one.
  EXPECT_EQ(client.ReadLine(milliseconds(200)), "");
  client.Send("KBX_SHOW_SCREEN\r\n");
  // The same connection still answers after the overlong line.
  EXPECT_EQ(client.ReadLine(), "KBX3000_SCREEN;Poj=5;Rej=;0A;30\r\n");
}

TEST(TerminalCommandTest, CommandNameBeforeTheDelimiter) {
  EXPECT_TRUE(IsKbxShowScreen("KBX_SHOW_SCREEN"));
  EXPECT_TRUE(IsKbxShowScreen("KBX_SHOW_SCREEN;a;b\r"));
  // Matching ignores case, and the name must end at a delimiter or at the end of the text.
  EXPECT_TRUE(IsKbxShowScreen("kbx_show_screen"));
  EXPECT_FALSE(IsKbxShowScreen("KBX_SHOW_SCREENS"));
  EXPECT_FALSE(IsKbxShowScreen(""));
}

}  // namespace
}  // namespace vkt
