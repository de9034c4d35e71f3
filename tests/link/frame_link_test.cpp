/*
 * Tests the frame link over a pseudo-terminal, with the real serial port opened on its slave side.
 * The fixture builds the link from `settings` with hooks that record events, count answers and
 * report a termination flag, plus a manual clock for stamps. Receiving tests write wire bytes as
 * the vehicles would, wait until the port is readable, call `Receive`, and check the result code
 * and the vehicle slots in `GrupaPojazdow`, the panel, events and log. Sending tests read back
 * what went out with `pty.ReadAll` and either decode it on the vehicle side or compare it to an
 * `EncodeFrame` of the expected payload.
 */
#include "vkt/link/frame_link.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/clock.h"
#include "tests/link/pty.h"
#include "vkt/link/port_opening.h"
#include "vkt/link/rs232.h"
#include "vkt/link/transmission_log.h"
#include "vkt/link/info.h"

namespace vkt {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ElapsedMs;

// Turns whatever container a payload builder returns into a byte vector, so it can be encoded or
// compared with `==`.
template <class A>
Bytes B(const A& a) {
  return Bytes(a.begin(), a.end());
}

// Encodes a payload the way a vehicle answers: `AnswerCheck` picks the check from the frame type
// byte and the CRC mode. The fourth argument takes the place `settings.FFCount` takes in the
// sending test. The payload must not be empty, since its first byte is read.
Bytes Wire(const Bytes& payload, uint8_t mask = 0, int crcMode = 0) {
  Bytes out;
  EncodeFrame(payload, AnswerCheck(payload[0], crcMode), mask, 3, {}, out);
  return out;
}

// Formats one byte as two upper-case hex digits and a space, the form the transmission log writes.
// The four-byte buffer holds those three characters and the terminator.
std::string HexItem(uint8_t b) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X ", unsigned{b});
  return text;
}

// Flips the lowest bit of the byte `fromEnd` places from the end, so 1 is the last byte. `fromEnd`
// must lie in 1..size. Tests break different check bytes this way to reach different error codes.
Bytes Broken(Bytes wire, size_t fromEnd) {
  wire[wire.size() - fromEnd] ^= 0x01;
  return wire;
}

// What the vehicles' side hears: the payloads of the complete frames, unmasked.
std::vector<Bytes> Heard(const Bytes& wire, uint8_t mask = 0) {
  // Each byte is unmasked by XOR before it is fed. Only `kComplete` yields a payload, so partial
  // or broken frames are dropped silently.
  TFrameDecoder d(TFrameDecoder::Side::kVehicle);
  std::vector<Bytes> frames;
  for (uint8_t b : wire)
    if (d.Feed(b ^ mask) == TFrameDecoder::Event::kComplete) frames.emplace_back(d.Payload().begin(), d.Payload().end());
  return frames;
}

// Each test gets a fresh pty, port, panel, clock and log; `log` is built on `clock`, so its stamps
// follow `clock.Set`.
class FrameLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    // The port is opened with the panel, which is where `StatusText`, `lineIndicator` and
    // `sendIndicator` are later read.
    ASSERT_TRUE(OpenTransmissionPort(port, {1, 1, pty.SlavePath(), true, false, ""}, &panel));
    settings.port = 1;
    settings.NrVKT = 9;
    settings.FirstGroup = 3;
    settings.RxBuforTimeout = 2;
    settings.text81 = "Pytanie";
    settings.text116 = "Stacja";
    settings.text117 = "Grupa";
    Remake();
  }
  // Rebuilds the link from the current settings. Tests that change settings call it afterwards so
  // the new link sees them.
  void Remake() {
    TLinkHooks hooks;
    hooks.event = [this](const std::string& text, int kind) { events.push_back({text, kind}); };
    hooks.terminated = [this] { return terminated; };
    hooks.answered = [this] { ++answered; };
    link = std::make_unique<TFrameLink>(port, settings, hooks, &panel, &log, clock);
  }
  // The vehicles' side sends; returns once the bytes have reached the port.
  void Hear(const Bytes& wire) {
    // Writing and then waiting until the port is readable keeps `Receive` from starting before the
    // bytes arrive. An empty write skips the wait, since nothing would ever become readable.
    pty.Write(wire);
    if (!wire.empty()) {
      ASSERT_TRUE(test::WaitReadable(port.GetHandle()));
    }
  }
  // Note the argument order: the mask comes last here but third in `TFrameLink::Receive`. The
  // defaults give a 60 ms time limit and a 1000-byte limit.
  ReceiveResult Receive(uint8_t group, uint8_t address, int limitMs = 60, int bytes = 1000,
                        LimitMode mode = LimitMode::kTime, uint8_t mask = 0) {
    return link->Receive(group, address, mask, limitMs, mode, bytes);
  }

  test::Pty pty;
  Mcommport port;
  TPortInfo panel;
  ManualClock clock;
  TTransmissionLog log{clock};
  TLinkSettings settings;
  std::unique_ptr<TFrameLink> link;
  std::vector<std::pair<std::string, int>> events;
  int answered = 0;  // the progress the supervision sees
  // Read by the `terminated` hook; `CallLimits` sets it to see a receive end with `kTerminating`.
  bool terminated = false;
};

// The row is group minus `FirstGroup` plus one and the column is address minus one. For example,
// group 4, address 2 gives `[2][1]`, and the foreign group 5, address 7 gives `[3][6]`.
TEST_F(FrameLinkTest, WholeGroupQueryCollectsEveryAnswerInItsOwnSlot) {
  // Fields no answer carries are preset here to show which ones an answer keeps (`inRange`, `aux`)
  // and which it resets (`type`).
  sParamPojazdu& kept = link->GrupaPojazdow()[2][1];  // group 4 with FirstGroup 3 is row 2
  kept.inRange = 1;
  kept.aux = 0x4242;
  kept.type.typ = 5;
  kept.type.pliki[0].name = "RJ000001.001";

  PresenceQuery q;
  q.group = 4;
  q.dayType = 3;
  link->SendPresenceQuery(q, 0, false);
  const auto heard = Heard(pty.ReadAll());
  ASSERT_EQ(heard.size(), 1u);
  const PresenceQuery sent = ParsePresenceQuery(heard[0]);
  EXPECT_EQ(sent.server, 9);
  EXPECT_EQ(sent.group, 4);
  // With `SynchronizeKBXTime` off, the date word goes out as 0xFFFF; the clock-words test below
  // shows the computed value.
  EXPECT_EQ(sent.dateWord, 0xFFFF);
  EXPECT_EQ(sent.dayType, 3);
  EXPECT_EQ(panel.StatusText(), "Pytanie 4");

  Bytes answers;
  // Three answers for group 4 at addresses 1 to 3, plus one from group 5 that should only raise an
  // event, all sent back to back.
  for (const PresenceAnswer& a : {PresenceAnswer{frame::kAnswerShort, 4, 1, 101, 0x0001},
                                  PresenceAnswer{frame::kAnswerLong, 4, 2, 102, 0x0010, 0x0C0D, 0x83, 0x1010},
                                  PresenceAnswer{frame::kAnswerShort, 5, 7, 999, 0},
                                  PresenceAnswer{frame::kAnswerShort, 4, 3, 103, 0x0100}}) {
    const Bytes w = Wire(PresenceAnswerPayload(a));
    answers.insert(answers.end(), w.begin(), w.end());
  }
  Hear(answers);
  // A whole-group query (address 0) does not stop at the first answer. It collects for the whole
  // window and ends by time-out, reporting the type of a short answer.
  const ReceiveResult r = Receive(4, 0, AnswerWindowMs(8, 25, 5) + 40);
  EXPECT_EQ(r.code, rx::kTimeout);
  EXPECT_EQ(r.type, frame::kAnswerShort);

  const auto& row = link->GrupaPojazdow()[2];
  EXPECT_EQ(row[0].PojNr, 101);
  // A short answer carries no line, so the slot's line becomes 0xFFFF.
  EXPECT_EQ(row[0].line, 0xFFFF);
  EXPECT_EQ(row[2].PojNr, 103);
  EXPECT_EQ(row[2].status, 0x0100);
  for (int c : {0, 1, 2}) {
    EXPECT_EQ(row[c].answered, 1);
    EXPECT_EQ(row[c].group, 4);
    EXPECT_EQ(row[c].address, c + 1);
  }
  const sParamPojazdu& two = row[1];
  EXPECT_EQ(two.PojNr, 102);
  EXPECT_EQ(two.line, 0x0C0D);
  EXPECT_EQ(two.brigade, 0x83);
  EXPECT_EQ(two.extraWord, 0x1010);
  EXPECT_EQ(two.inRange, 1);
  EXPECT_EQ(two.aux, 0x4242);
  EXPECT_EQ(two.type, TTypPojazdu{});
  EXPECT_EQ(link->GrupaPojazdow()[3][6].answered, 0);  // the other group's answer is not stored

  ASSERT_EQ(events.size(), 1u);
  // The foreign answer is reported once, with kind 11, and is not stored.
  EXPECT_EQ(events[0].first, "Grupa -Pytana:  4-Odebrana:  5 adr:  7 PojNr:  999");
  EXPECT_EQ(events[0].second, 11);
}

// Asked by address, the receive ends with `kTaken` on the first stored answer, well inside the
// 2000 ms limit.
TEST_F(FrameLinkTest, SingleAddressAndInfraRedEndOnTheFirstStoredAnswer) {
  Hear(Wire(PresenceAnswerPayload({frame::kAnswerShort, 4, 2, 555, 0})));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Receive(4, 2, 2000).code, rx::kTaken);
  EXPECT_LT(ElapsedMs(start), 1500);
  EXPECT_EQ(link->GrupaPojazdow()[2][1].PojNr, 555);
  EXPECT_EQ(panel.lineIndicator, line_state::kValidFrame);

  // In infra-red mode a query of group 0 takes an answer from any group and stores it in `[0][0]`,
  // keeping the vehicle's own address (here 9).
  settings.Irda = true;
  Remake();
  Hear(Wire(PresenceAnswerPayload({frame::kAnswerShort, 7, 9, 556, 0})));
  EXPECT_EQ(Receive(0, 0, 2000).code, rx::kTaken);
  EXPECT_EQ(link->GrupaPojazdow()[0][0].PojNr, 556);
  EXPECT_EQ(link->GrupaPojazdow()[0][0].address, 9);
}

TEST_F(FrameLinkTest, AnAnswerThatComesWhileTheLineIsSilentIsTakenAtOnce) {
  // The receiver sleeps through a silent line in one wait; an answer must still end it.
  for (const LimitMode mode : {LimitMode::kTime, LimitMode::kCount}) {
    // With `RxBuforTimeout` 200, count mode would run about 404 ms of empty reads. An answer at 40
    // ms must therefore end the wait early in both modes, under 350 ms.
    settings.RxBuforTimeout = 200;  // count mode: 202 empty reads of 2 ms
    Remake();
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      pty.Write(Wire(PresenceAnswerPayload({frame::kAnswerShort, 4, 2, 557, 0})));
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Receive(4, 2, 3000, 1000, mode).code, rx::kTaken);
    EXPECT_LT(ElapsedMs(start), 350);
    late.join();
  }
}

// The real port, with the calls the receiver makes on it counted.
struct CountingLine : TSerialLine {
  // Forwards every call to the real port and counts only reads and byte waits.
  explicit CountingLine(Mcommport& port) : port(port) {}
  int ReadBytes(uint8_t* buffer, int count) override {
    ++reads;
    return port.ReadBytes(buffer, count);
  }
  int Wyslij(const uint8_t* buffer, int count) override { return port.Wyslij(buffer, count); }
  int PurgeCommPort() override { return port.PurgeCommPort(); }
  int SetNewParametr(int baud, int dataBits, int parity, int stopBits) override {
    return port.SetNewParametr(baud, dataBits, parity, stopBits);
  }
  int AwaitByte(int limitMs) override {
    ++waits;
    return port.AwaitByte(limitMs);
  }
  int EmptyReadMs() const override { return port.EmptyReadMs(); }
  Mcommport& port;
  int reads = 0;
  int waits = 0;
};

TEST_F(FrameLinkTest, ASilentAnswerWindowIsOneWaitAndNoRead) {
  CountingLine line(port);
  TFrameLink counted(line, settings, {}, nullptr, nullptr, clock);
  // The quiet time after a query and the window after it: one wait together.
  for (const int quietMs : {0, 20}) {
    line.reads = line.waits = 0;
    const auto start = std::chrono::steady_clock::now();
    // The seventh argument is the quiet time. A silent 30 ms window lasts at least 30 plus quiet
    // ms, yet costs exactly one `AwaitByte` and no `ReadBytes`.
    EXPECT_EQ(counted.Receive(4, 0, 0, 30, LimitMode::kTime, 1000, quietMs).code, rx::kTimeout);
    EXPECT_GE(ElapsedMs(start), 30 + quietMs);
    EXPECT_EQ(line.waits, 1);
    EXPECT_EQ(line.reads, 0);
  }
  // An answer already waiting is read whole, but only once the quiet time is over.
  pty.Write(Wire(PresenceAnswerPayload({frame::kAnswerShort, 4, 2, 557, 0})));
  ASSERT_TRUE(test::WaitReadable(port.GetHandle()));
  const auto start = std::chrono::steady_clock::now();
  // The answer is already buffered, yet `kTaken` comes no sooner than the 40 ms quiet time.
  EXPECT_EQ(counted.Receive(4, 2, 0, 500, LimitMode::kTime, 1000, 40).code, rx::kTaken);
  EXPECT_GE(ElapsedMs(start), 40);
  EXPECT_GT(line.reads, 0);
}

TEST_F(FrameLinkTest, AnswersOutsideTheTableAreNotStored) {
  // Group 40 lies beyond the 33 rows; address 0 has no slot.
  Hear(Wire(PresenceAnswerPayload({frame::kAnswerShort, 40, 1, 1, 0})));
  // Group 40 would be row 38.
  EXPECT_EQ(Receive(40, 0).code, rx::kTimeout);
  Hear(Wire(PresenceAnswerPayload({frame::kAnswerShort, 1, 1, 1, 0})));  // FirstGroup 3: row -1
  EXPECT_EQ(Receive(1, 0).code, rx::kTimeout);
  Hear(Wire(PresenceAnswerPayload({frame::kAnswerShort, 4, 0, 1, 0})));
  EXPECT_EQ(Receive(4, 0).code, rx::kTimeout);
  EXPECT_TRUE(events.empty());
  // Not one slot is marked answered, and out-of-table answers raise no foreign-group event either.
  for (const auto& row : link->GrupaPojazdow())
    for (const auto& slot : row) ASSERT_EQ(slot.answered, 0);
}

// Ready answers return their type's value as the code (0xC6 is 198) and data blocks return their
// length. Errors are negative: -1 a bad data or CRC check, -2 a bad XOR on a ready answer, -3 too
// long, -4 a bad presence answer in a group poll, -5 nothing usable. A broken MOTE ready byte 3, 2
// or 1 from the end gives -102, -202 or -302.
TEST_F(FrameLinkTest, ResultCodes) {
  const Bytes data{1, 0x10, 3};
  struct Case {
    const char* name;
    Bytes wire;
    uint8_t address;
    int code;
    uint8_t type;
  };
  const std::vector<Case> cases{
      {"KBX ready", Wire(B(ReadyAnswerPayload(frame::kReady, 4, 2, 0, 0x0007))), 2, 198, 0xC6},
      {"KBX ready old type", Wire(B(ReadyAnswerPayload(frame::kWriteInit, 4, 2, 0, 1))), 2, 198, 0xC5},
      {"TWX ready", Wire(B(ReadyAnswerPayload(frame::kReadyTwx, 4, 2, 0, 1))), 2, 166, 0xA6},
      {"MOTE ready", Wire(B(ReadyAnswerPayload(frame::kReadyMote, 4, 2, 0, 1))), 2, 102, 0x66},
      {"data", Wire(DataBlockPayload(frame::kBlock, 4, 2, 0x0102, data)), 2, 3, 0xD6},
      {"empty data", Wire(DataBlockPayload(frame::kBlockTwx, 4, 2, 0, {})), 2, 0, 0xB6},
      {"data XOR", Broken(Wire(DataBlockPayload(frame::kBlock, 4, 2, 0, data)), 1), 2, -1, 0xD6},
      {"MOTE data dallCRC", Broken(Wire(DataBlockPayload(frame::kBlockMote, 4, 2, 0, data)), 1), 2, -1, 0x76},
      {"KBX ready XOR", Broken(Wire(B(ReadyAnswerPayload(frame::kReady, 4, 2, 0, 1))), 1), 2, -2, 0xC6},
      {"TWX ready XOR", Broken(Wire(B(ReadyAnswerPayload(frame::kReadyTwx, 4, 2, 0, 1))), 3), 2, -2, 0xA6},
      {"TWX ready dallCRC", Broken(Wire(B(ReadyAnswerPayload(frame::kReadyTwx, 4, 2, 0, 1))), 2), 2, -1, 0xA6},
      {"too long", Bytes{0x10, 0x02, 0xD6, 4, 2, 0, 0, 0x04, 0xB1}, 2, -3, 0xD6},
      {"presence XOR", Broken(Wire(PresenceAnswerPayload({frame::kAnswerLong, 4, 2, 1, 0})), 1), 0, -4, 0xF0},
      {"TWX presence dallCRC", Broken(Wire(PresenceAnswerPayload({frame::kAnswerTwx, 4, 2, 1, 0})), 1), 2, -1, 0xF7},
      {"TWX presence taken", Wire(PresenceAnswerPayload({frame::kAnswerTwx, 4, 2, 1, 0})), 2, 0, 0xF7},
      {"nothing", {}, 2, -5, 0},
      {"ready of another vehicle", Wire(B(ReadyAnswerPayload(frame::kReady, 4, 3, 0, 1))), 2, -5, 0xC6},
      {"MOTE ready XOR", Broken(Wire(B(ReadyAnswerPayload(frame::kReadyMote, 4, 2, 0, 1))), 3), 2, -102, 0x66},
      {"MOTE ready dallCRC high", Broken(Wire(B(ReadyAnswerPayload(frame::kReadyMote, 4, 2, 0, 1))), 2), 2, -202, 0x66},
      {"MOTE ready dallCRC low", Broken(Wire(B(ReadyAnswerPayload(frame::kReadyMote, 4, 2, 0, 1))), 1), 2, -302, 0x66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Purging first keeps bytes a previous case left unread out of this one.
    port.PurgeCommPort();
    Hear(c.wire);
    const int before = answered;
    const ReceiveResult r = Receive(4, c.address, 60);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.type, c.type);
    // Only a frame the vehicle answered in full shows progress; errors and silence do not.
    EXPECT_EQ(answered - before, c.code >= 0 ? 1 : 0);
  }

  // After a data block the link exposes its frame number, data and length. After a ready answer it
  // exposes the ready value.
  Hear(Wire(DataBlockPayload(frame::kBlock, 4, 2, 0x0102, data)));
  const ReceiveResult r = Receive(4, 2);
  EXPECT_EQ(r.frameNumber, 0x0102);
  EXPECT_EQ(B(link->ReceiveData()), data);
  EXPECT_EQ(link->LastBlockLength(), 3);
  Hear(Wire(B(ReadyAnswerPayload(frame::kReady, 4, 2, 0, 0xFFFF))));
  Receive(4, 2);
  EXPECT_EQ(link->ReadyValue(), 0xFFFF);
}

// With `CRCMode` 1, KBX data blocks carry an additive sum; code 2 is the length of the two-byte
// block. A frame encoded without the sum never completes and the receive times out.
TEST_F(FrameLinkTest, AdditiveSumOfKbxDataBlocksWhenCrcModeIsOn) {
  settings.CRCMode = 1;
  Remake();
  const Bytes block = DataBlockPayload(frame::kBlock, 4, 2, 1, Bytes{5, 6});
  Hear(Wire(block, 0, 1));
  EXPECT_EQ(Receive(4, 2).code, 2);
  Hear(Broken(Wire(block, 0, 1), 1));
  EXPECT_EQ(Receive(4, 2).code, rx::kBadCheck);
  Hear(Wire(block, 0, 0));  // without the sum the frame never completes
  EXPECT_EQ(Receive(4, 2).code, rx::kTimeout);
}

TEST_F(FrameLinkTest, CallLimits) {
  // A byte limit of 5 is refused before anything is read.
  EXPECT_EQ(Receive(4, 2, 60, 5).code, rx::kLimitTooSmall);

  Hear(Bytes(50, 0x00));
  // 50 zero bytes exhaust a 20-byte limit; the log buffer then holds 21 bytes.
  EXPECT_EQ(Receive(4, 2, 5000, 20).code, rx::kLimitUsed);
  EXPECT_EQ(link->LogBuffer().size(), 21u);

  // Count mode ends after RxBuforTimeout + 2 empty reads, long before the time limit.
  port.PurgeCommPort();
  auto start = std::chrono::steady_clock::now();
  // With `RxBuforTimeout` 2, count mode stops after four empty reads, whatever the 60 s time
  // limit.
  EXPECT_EQ(Receive(4, 2, 60000, 100, LimitMode::kCount).code, rx::kTimeout);
  EXPECT_LT(ElapsedMs(start), 2000);

  terminated = true;
  EXPECT_EQ(Receive(4, 2).code, rx::kTerminating);
  terminated = false;

  // A closed port waits out the time limit and ends by time-out.
  port.CloseCom();
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(Receive(4, 2, 40).code, rx::kTimeout);
  EXPECT_GE(ElapsedMs(start), 40);
}

TEST_F(FrameLinkTest, CodedAnswersAreReadWithTheMaskAndRemembered) {
  Hear(Wire(PresenceAnswerPayload({frame::kAnswerShort, 4, 5, 321, 0}), frame::kCodedMask));
  EXPECT_EQ(Receive(4, 5, 500, 1000, LimitMode::kTime, frame::kCodedMask).code, rx::kTaken);
  // Group 4, address 5 is slot `[2][4]`; the mask the answer was read with is stored in it.
  EXPECT_EQ(link->GrupaPojazdow()[2][4].mask, frame::kCodedMask);
  EXPECT_EQ(link->LogBuffer()[0], 0xFF ^ frame::kCodedMask);  // the log holds unmasked bytes
}

// Announcements of other stations are never stored. Each valid one raises an event naming the
// station, the group and KBX or TWX, and sets the line indicator; a broken one is dropped without
// an event.
TEST_F(FrameLinkTest, AnotherStationHeard) {
  Hear(Wire(B(AnnouncementPayload(frame::kQuery, 17, 4))));
  EXPECT_EQ(Receive(4, 0).code, rx::kTimeout);
  Hear(Wire(B(AnnouncementPayload(frame::kQueryTwx, 18, 6))));
  Hear(Broken(Wire(B(AnnouncementPayload(frame::kQuery, 19, 6))), 1));  // ignored
  EXPECT_EQ(Receive(4, 0).code, rx::kTimeout);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "Stacja: SWI= 17, Grupa=  4 - KBX");
  EXPECT_EQ(events[1].first, "Stacja: SWI= 18, Grupa=  6 - TWX");
  EXPECT_EQ(panel.lineIndicator, line_state::kAnnouncement);
}

// Each request builder must put on the line exactly the encoded payload, with `SentCheck`, no
// mask, `FFCount` and a 0x55 lead byte when `transferMark` is set. The expected payloads show 264
// going out as 0xFA and 132 as 0xFD, while 0xA5 passes unchanged.
TEST_F(FrameLinkTest, RequestBuildersPutTheirFramesOnTheLine) {
  const uint8_t mark = frame::kTransferMark;
  const Bytes header = WriteInitHeader(frame::kWriteInitTwx, "GONG", "MP3", 1000, 1, 2, 0);
  struct Case {
    std::function<void()> send;
    Bytes payload;
    bool transferMark;
  };
  const std::vector<Case> cases{
      {[&] { link->SendReadInit(frame::kReadInit, 0xA1, 4, 2, 264, 0xFFFE, 0); },
       B(ReadInitPayload(frame::kReadInit, 0xA1, 4, 2, 0xFA, 0xFFFE)), true},
      {[&] { link->SendReadInit(frame::kReadInitTwx, 0xA4, 4, 2, 264, 0, 0); },
       B(ReadInitPayload(frame::kReadInitTwx, 0xA4, 4, 2, 0xFA, 0)), true},
      {[&] { link->SendConfirm(frame::kConfirmMote, 4, 2, 7, 0); }, B(ConfirmPayload(frame::kConfirmMote, 4, 2, 7)), true},
      {[&] { link->SendWriteInit(0x55, 4, 2, 132, 0, {&mark, 1}); }, B(WriteInitPayload(0x55, 4, 2, 0xFD)), true},
      {[&] { link->SendWriteInit(0x5A, 4, 2, 0xA5, 0, {&mark, 1}); }, B(WriteInitPayload(0x5A, 4, 2, 0xA5)), true},
      {[&] { link->SendWriteInitWithHeader(frame::kWriteInitTwx, 0xA5, 4, 2, 132, header, 0); },
       WriteInitWithHeaderPayload(frame::kWriteInitTwx, 0xA5, 4, 2, 0xFD, header), false},
      {[&] { link->SendDataBlock(frame::kDataTwx, 4, 2, 3, Bytes{0x10, 0x83}, 0, {&mark, 1}); },
       DataBlockPayload(frame::kDataTwx, 4, 2, 3, Bytes{0x10, 0x83}), true},
  };
  for (const Case& c : cases) {
    // Cleared before each send, so the check below proves that this send set it.
    panel.sendIndicator = false;
    c.send();
    const Bytes wire = pty.ReadAll();
    Bytes expected;
    EncodeFrame(c.payload, SentCheck(c.payload[0]), 0, settings.FFCount, c.transferMark ? Bytes{0x55} : Bytes{}, expected);
    EXPECT_EQ(wire, expected) << std::hex << int(c.payload[0]);
    EXPECT_TRUE(panel.sendIndicator);
    termios line{};
    ASSERT_EQ(tcgetattr(port.GetHandle(), &line), 0);
    EXPECT_NE(line.c_cflag & CSTOPB, 0u) << "a plain frame goes out with two stop bits, and the line keeps them";
  }
  // A 249-byte block is refused with -1 and puts nothing on the line.
  EXPECT_EQ(link->SendDataBlock(frame::kData, 4, 2, 0, Bytes(249, 0), 0, {}), -1);
  EXPECT_TRUE(pty.ReadAll().empty());

  // A coded frame goes out with one stop bit, as it always did.
  link->SendConfirm(frame::kConfirm, 4, 2, 7, frame::kCodedMask);
  Bytes expected;
  // The coded confirm is expected with the XOR check and the coded mask.
  EncodeFrame(B(ConfirmPayload(frame::kConfirm, 4, 2, 7)), FrameCheck::kXor, frame::kCodedMask, settings.FFCount,
              Bytes{0x55}, expected);
  EXPECT_EQ(pty.ReadAll(), expected);
  termios line{};
  ASSERT_EQ(tcgetattr(port.GetHandle(), &line), 0);
  EXPECT_EQ(line.c_cflag & CSTOPB, 0u);
}

// A ready answer already waiting is purged by `SendDataBlock`, so the next receive finds nothing
// and times out.
TEST_F(FrameLinkTest, DataBlockEmptiesTheReceiveQueueFirst) {
  Hear(Wire(B(ReadyAnswerPayload(frame::kReady, 4, 2, 0, 1))));
  ASSERT_TRUE(test::WaitReadable(port.GetHandle()));
  link->SendDataBlock(frame::kData, 4, 2, 0, Bytes{1}, 0, {});
  EXPECT_EQ(Receive(4, 2).code, rx::kTimeout);
}

TEST_F(FrameLinkTest, QueryCarriesClockWordsAndInfraRedGroup) {
  settings.SynchronizeKBXTime = true;
  settings.Irda = true;
  Remake();
  clock.Set(ManualClock::LocalMoment(2024, 3, 9, 13, 30, 5));
  PresenceQuery q;
  q.group = 6;
  link->SendPresenceQuery(q, frame::kCodedMask, true);
  const auto heard = Heard(pty.ReadAll(), frame::kCodedMask);
  ASSERT_EQ(heard.size(), 1u);
  const PresenceQuery sent = ParsePresenceQuery(heard[0]);
  // The date word is the two-digit year times 512, plus the month times 32, plus the day. The time
  // word is seconds since midnight halved: 48605 / 2 gives 24302.
  EXPECT_EQ(sent.dateWord, 24 * 512 + 3 * 32 + 9);
  EXPECT_EQ(sent.timeWord, (13 * 3600 + 30 * 60 + 5) / 2);
  // In infra-red mode the query goes out for group 0 whatever group was asked, and the status text
  // is marked "(loc)".
  EXPECT_EQ(sent.group, 0);
  EXPECT_EQ(panel.StatusText(), "Pytanie 0 (loc)");
  EXPECT_EQ(B(link->LastQuery()), heard[0]);
}

// With `TrLog` on, the log gets a header, a sent-confirm entry and a received-data entry, each
// stamped by the manual clock and ending in CRLF pairs. The file name carries the process id so
// parallel runs do not share a file.
TEST_F(FrameLinkTest, TransmissionLogItems) {
  const auto path = std::filesystem::temp_directory_path() / ("vkt_log_" + std::to_string(::getpid()) + ".txt");
  settings.TrLog = true;
  Remake();
  clock.Set(ManualClock::LocalMoment(2024, 1, 2, 3, 4, 5));
  ASSERT_TRUE(log.Create(path));
  link->SendConfirm(frame::kConfirm, 4, 2, 1, 0);
  PresenceQuery q;
  link->SendPresenceQuery(q, 0, false);  // ScanLog off: not logged
  // Drains the bytes the link sent, leaving the line clear before the vehicles' side answers.
  pty.ReadAll();
  const Bytes block = Wire(DataBlockPayload(frame::kBlock, 4, 2, 0, Bytes{0xAB}));
  Hear(block);
  Receive(4, 2);
  log.Close();

  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string hex;
  // The expected data entry is every byte of the whole wire frame, each written as a `HexItem`.
  for (uint8_t b : block) hex += HexItem(b);
  const std::string stamp = "2024-01-02 03:04:05\r\n";
  EXPECT_EQ(text.str(), "   *** Log transmisji ***  " + stamp + "- - - -\r\n\r\n" +
                            "Potwierdz:" + stamp + "D7 04 02 00 01 \r\n\r\n" +
                            "Odebrano dane:" + stamp + hex + "\r\n\r\n");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace vkt
