/*
 * Exercises the serial port wrapper Mcommport and the PortOpening helpers against a
 * pseudo-terminal, where the test holds the master side and the port opens the slave path. The
 * fixture opens a fresh port for each test, so every case starts from the default line settings
 * and time-outs that the first fixture test checks. The cases cover the -1 answers of a closed or
 * failed port, raw byte pass-through, the read time-out variants, the purging of bytes the port
 * has already taken, line parameter changes and the port closing itself when its peer hangs up.
 * The last test checks the panel captions and transmission settings that OpenTransmissionPort and
 * CloseTransmissionPort leave behind.
 */
#include "vkt/link/rs232.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/link/pty.h"
#include "vkt/link/port_opening.h"
#include "vkt/link/info.h"

namespace vkt {
namespace {

using test::ElapsedMs;
using test::Pty;

// Open returns 0 on success; either ASSERT in SetUp ends the test before its body runs on a port
// that is not open.
class Rs232Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    ASSERT_EQ(port.Open(pty.SlavePath()), 0);
  }
  Pty pty;
  Mcommport port;
};

TEST(Mcommport, ClosedPortRefusesTheOperationsThatNeedIt) {
  Mcommport port;
  uint8_t buf[4] = {7, 7, 7, 7};
  EXPECT_EQ(port.VerifyOpen(), -1);
  EXPECT_EQ(port.ReadBytes(buf, 1), -1);
  // A refused read leaves the caller's buffer untouched, unlike a timed-out read, which writes a 0
  // byte.
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(port.PurgeCommPort(), -1);
  EXPECT_EQ(port.SetNewParametr(115200, 8, 0, 0), -1);
  EXPECT_EQ(port.Wyslij(buf, 1), 0);
  std::string shown;
  port.SetMessageSink([&](const std::string& m) { shown = m; });
  // The sink is set before the failing call, so the refusal is also reported as text through it.
  EXPECT_EQ(port.SetNewTimeOuts(0, 0, 2, 1, 2), -1);
  EXPECT_EQ(shown, "ERROR_SETCOMMTIMEOUTS");
}

TEST(Mcommport, OpenFailures) {
  Mcommport port;
  // -2 means the device cannot be opened at all, and -3 means it opened but is not a terminal;
  // after either failure the handle is -1.
  EXPECT_EQ(port.Open("/dev/ttyNoSuchPort"), -2);
  EXPECT_EQ(port.Open("/dev/null"), -3);  // not a terminal: no line settings
  EXPECT_EQ(port.VerifyOpen(), -1);
  EXPECT_EQ(port.GetHandle(), -1);
}

TEST_F(Rs232Test, OpensRawAt9600With8N1AndTheDefaultTimeOuts) {
  EXPECT_EQ(port.VerifyOpen(), 0);
  const termios& t = port.LineSettings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  const COMMTIMEOUTS& to = port.TimeOuts();
  EXPECT_EQ(to.ReadIntervalTimeout, 15u);
  EXPECT_EQ(to.ReadTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(to.ReadTotalTimeoutConstant, 250u);
  EXPECT_EQ(to.WriteTotalTimeoutConstant, 250u);
}

TEST_F(Rs232Test, ReadsAndWritesBothWaysUntouched) {
  // Zero, bytes above 0x7F and line-ending bytes are all included, so any cooked-mode translation
  // or flow control on the line would show up as a mismatch.
  const std::vector<uint8_t> in{0x10, 0x02, 0x00, 0x11, 0x13, 0x0D, 0x0A, 0xFF, 0x83};
  pty.Write(in);
  uint8_t buf[16] = {};
  EXPECT_EQ(port.ReadBytes(buf, static_cast<int>(in.size())), static_cast<int>(in.size()));
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + in.size()), in);

  EXPECT_NE(port.Wyslij(in.data(), static_cast<int>(in.size())), 0);
  EXPECT_EQ(pty.ReadAll(), in);
}

TEST_F(Rs232Test, ShortReadTimeOutReturnsZeroAndTerminatesTheBuffer) {
  // The arguments line up with the fields checked in the PortOpening test: interval 0, read
  // multiplier 0, read constant 2 ms, then the write multiplier and constant.
  ASSERT_EQ(port.SetNewTimeOuts(0, 0, 2, 1, 2), 0);
  uint8_t buf[4] = {9, 9, 9, 9};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.ReadBytes(buf, 1), 0);
  EXPECT_LT(ElapsedMs(start), 200);
  EXPECT_EQ(buf[0], 0);

  // Fewer bytes than asked: the count that came, then a 0 byte.
  pty.Write(std::vector<uint8_t>{0x41, 0x42});
  // The read window is only 2 ms, so waiting until the handle is readable keeps the read from
  // ending before the bytes have crossed the pty.
  ASSERT_TRUE(test::WaitReadable(port.GetHandle()));
  EXPECT_EQ(port.ReadBytes(buf, 4), 2);
  // Two of the four bytes came, so buf holds 'A', 'B' and then the 0 terminator at index 2.
  EXPECT_EQ(buf[2], 0);
}

TEST_F(Rs232Test, IntervalTimeOutEndsAReadAfterAGap) {
  ASSERT_EQ(port.SetNewTimeOuts(15, 0, 0, 1, 2), 0);  // no total limit, only the gap
  pty.Write(std::vector<uint8_t>{1, 2, 3});
  uint8_t buf[16];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.ReadBytes(buf, 16), 3);
  EXPECT_LT(ElapsedMs(start), 500);
}

TEST_F(Rs232Test, PurgeDiscardsWhatWaits) {
  pty.Write(std::vector<uint8_t>{1, 2, 3});
  ASSERT_TRUE(test::WaitReadable(port.GetHandle()));
  EXPECT_EQ(port.PurgeCommPort(), 0);
  port.SetNewTimeOuts(0, 0, 2, 1, 2);
  uint8_t b;
  EXPECT_EQ(port.ReadBytes(&b, 1), 0);
}

// An answer is taken from the driver at once; what was not asked for yet still counts as waiting.
TEST_F(Rs232Test, BytesBeyondTheAskedCountWaitForTheNextReadUntilAPurge) {
  ASSERT_EQ(port.SetNewTimeOuts(0, 0, 2, 1, 2), 0);
  pty.Write(std::vector<uint8_t>{1, 2, 3, 4, 5});
  ASSERT_TRUE(test::WaitReadable(port.GetHandle()));
  uint8_t b = 0;
  ASSERT_EQ(port.ReadBytes(&b, 1), 1);
  EXPECT_EQ(b, 1);
  // Write 1..5, read 1, and 2..5 are held by the port; AwaitByte(0) reports that a byte waits
  // without waiting itself.
  EXPECT_EQ(port.AwaitByte(0), 1);
  uint8_t rest[8] = {};
  ASSERT_EQ(port.ReadBytes(rest, 2), 2);
  EXPECT_EQ(rest[0], 2);
  EXPECT_EQ(rest[1], 3);
  EXPECT_EQ(port.PurgeCommPort(), 0);
  EXPECT_EQ(port.AwaitByte(0), 0);
  EXPECT_EQ(port.ReadBytes(&b, 1), 0);
  // Bytes that come after the purge are read as before, in order.
  pty.Write(std::vector<uint8_t>{6, 7});
  ASSERT_TRUE(test::WaitReadable(port.GetHandle()));
  EXPECT_EQ(port.ReadBytes(rest, 1), 1);
  // Asking for 4 bytes returns 1 here, because only the 7 is left.
  EXPECT_EQ(port.ReadBytes(rest + 1, 4), 1);
  EXPECT_EQ(rest[0], 6);
  EXPECT_EQ(rest[1], 7);
}

TEST_F(Rs232Test, LineParametersAndTheirFailure) {
  EXPECT_EQ(port.SetNewParametr(115200, 8, 0, 2), 0);
  EXPECT_EQ(cfgetospeed(&port.LineSettings()), B115200);
  EXPECT_NE(port.LineSettings().c_cflag & CSTOPB, 0u);
  EXPECT_EQ(port.SetNewParametr(115200, 8, 0, 0), 0);
  EXPECT_EQ(port.LineSettings().c_cflag & CSTOPB, 0u);

  // An unsupported rate fails with -2 and also closes the port, so the reads that follow get -1.
  EXPECT_EQ(port.SetNewParametr(12345, 8, 0, 0), -2);  // a rate the driver has not
  EXPECT_EQ(port.VerifyOpen(), -1);
  uint8_t b;
  EXPECT_EQ(port.ReadBytes(&b, 1), -1);
}

TEST_F(Rs232Test, ModemLinesFailHarmlesslyOnAPseudoTerminal) {
  EXPECT_EQ(port.DTRSet(1), 0);
  EXPECT_EQ(port.RTSSet(0), 0);
  port.Odbior485(true);
  EXPECT_EQ(port.VerifyOpen(), 0);
}

TEST_F(Rs232Test, VanishedPeerClosesThePortInsteadOfHanging) {
  // The closer drops the master side 30 ms in; the 2 s bound shows the hang-up ends the read
  // instead of leaving it waiting forever.
  port.SetNewTimeOuts(0, 0, 0, 1, 2);  // no read time-out at all: only the hang-up can end it
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty.CloseMaster();
  });
  uint8_t b;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.ReadBytes(&b, 1), -1);
  closer.join();
  EXPECT_LT(ElapsedMs(start), 2000);
  EXPECT_EQ(port.VerifyOpen(), -1);
  EXPECT_EQ(port.ReadBytes(&b, 1), -1);
  EXPECT_EQ(port.Wyslij(&b, 1), 0);
}

TEST_F(Rs232Test, WriteToAVanishedPeerFails) {
  pty.CloseMaster();
  const uint8_t b[3] = {1, 2, 3};
  // The failed write closes the port, so SetNewParametr afterwards refuses with -1.
  EXPECT_EQ(port.Wyslij(b, 3), 0);
  EXPECT_EQ(port.VerifyOpen(), -1);
  EXPECT_EQ(port.SetNewParametr(115200, 8, 0, 2), -1);
}

TEST(PortOpening, CaptionsAndTheTransmissionSettings) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  Mcommport port;
  TPortInfo panel;
  PortOpening p{3, 5, pty.SlavePath(), true, true, "1,2"};
  EXPECT_TRUE(OpenTransmissionPort(port, p, &panel));
  // Opening for transmission moves the line to 115200 and to short time-outs of 0/2 ms for reads
  // and 1/2 for writes.
  EXPECT_EQ(panel.Caption(), "Port:3-COM5\r\n R/W ? Z:1,2");
  EXPECT_EQ(cfgetospeed(&port.LineSettings()), B115200);
  const COMMTIMEOUTS& to = port.TimeOuts();
  EXPECT_EQ(to.ReadIntervalTimeout, 0u);
  EXPECT_EQ(to.ReadTotalTimeoutConstant, 2u);
  EXPECT_EQ(to.WriteTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(to.WriteTotalTimeoutConstant, 2u);

  CloseTransmissionPort(port, &panel);
  EXPECT_EQ(panel.Caption(), "Closed");
  EXPECT_EQ(port.VerifyOpen(), -1);

  PortOpening readOnly{1, 2, pty.SlavePath(), false, false, ""};
  // With both flags false and no group list, the caption shows only R and an empty Z: field.
  EXPECT_EQ(OpenPortCaption(readOnly), "Port:1-COM2\r\n R Z:");

  PortOpening missing{4, 9, "/dev/ttyNoSuchPort", true, false, ""};
  EXPECT_FALSE(OpenTransmissionPort(port, missing, &panel));
  // A failed open keeps the port and COM prefix in the caption but ends it with Closed.
  EXPECT_EQ(panel.Caption(), "Port:4-COM9\r\nClosed");
  EXPECT_EQ(DefaultSerialDevice(1), "/dev/ttyS0");
}

}  // namespace
}  // namespace vkt
