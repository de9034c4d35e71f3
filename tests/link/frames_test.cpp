/*
 * Checks the link framing end to end: the Dall CRC step against a bitwise 1-Wire CRC-8,
 * EncodeFrame's preamble, DLE stuffing, masking and check bytes, and TFrameDecoder's events as
 * bytes arrive one at a time. Encode and Feed wrap the encoder and decoder so each case compares
 * whole byte vectors or short event lists. A decoder is built for a side (server or vehicle) and a
 * crcMode. SetAsked names the group and address whose addressed frames it accepts. The payload
 * builders' byte layouts are pinned separately.
 */
#include "vkt/link/frames.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

namespace vkt {
namespace {

using Bytes = std::vector<uint8_t>;
using Event = TFrameDecoder::Event;

// The 1-Wire CRC-8, bit by bit, as the reference for the table.
uint8_t Crc8Bitwise(uint8_t crc, uint8_t byte) {
  crc ^= byte;
  // LSB-first form: shift right and XOR 0x8C whenever a 1 falls out of bit 0.
  for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
  return crc;
}

// mask 0 leaves bytes as they are; preamble is the number of leading 0xFF bytes, and trailing
// bytes are appended after the check.
Bytes Encode(std::span<const uint8_t> payload, FrameCheck check, uint8_t mask = 0, int preamble = 0,
             std::span<const uint8_t> trailing = {}) {
  Bytes out;
  EncodeFrame(payload, check, mask, preamble, trailing, out);
  return out;
}

// Feeds bytes and collects every event other than kNone and kStarted.
std::vector<Event> Feed(TFrameDecoder& d, std::span<const uint8_t> bytes, uint8_t mask = 0) {
  std::vector<Event> events;
  for (uint8_t b : bytes) {
    // XORing with mask undoes the encoder's masking. Preamble bytes, which the encoder leaves
    // unmasked, arrive as 0xFF ^ mask, so the decoder must pass over them before DLE STX.
    const Event e = d.Feed(b ^ mask);
    if (e != Event::kNone && e != Event::kStarted) events.push_back(e);
  }
  return events;
}

TEST(DallCrc, TableIsThe1WireCrc8AndTheStepFoldsTheLowByte) {
  // Standard check value of the 1-Wire CRC-8 over "123456789".
  uint8_t crc = 0;
  // With the running CRC in the high byte and a zero low byte, the step's low byte is exactly
  // Crc8Bitwise(crc, c), so masking with 0xFF yields the plain CRC-8.
  for (char c : std::string_view("123456789")) crc = DallCrcStep(uint16_t(crc << 8), uint8_t(c)) & 0xFF;
  EXPECT_EQ(crc, 0xA1);

  std::mt19937 rng(7);
  for (int n = 0; n < 2000; ++n) {
    const uint16_t w = rng() & 0xFFFF;
    const uint8_t b = rng() & 0xFF;
    const uint8_t t = Crc8Bitwise(0, uint8_t((w >> 8) ^ b ^ (w & 0xFF)));
    // New low byte t is the CRC-8 of high ^ b ^ low; new high byte is t ^ old low. For w = 0 this
    // reduces to t in both bytes.
    ASSERT_EQ(DallCrcStep(w, b), uint16_t((t ^ (w & 0xFF)) << 8 | t));
  }
  const Bytes run{0xF8, 0x01, 0x02, 0x83};
  uint16_t w = 0x5521;
  for (uint8_t b : run) w = DallCrcStep(w, b);
  // DallCrc over a run equals folding DallCrcStep from the seed 0x5521.
  EXPECT_EQ(DallCrc(run), w);
}

TEST(EncodeFrame, StuffsDleInPayloadButNeverInChecks) {
  const Bytes payload{0xD7, 0x10, 0x02, 0x00, 0x10};
  // The XOR check covers the unstuffed payload and the 0x83 end byte, but not DLE STX or the
  // doubled 0x10s.
  const uint8_t x = 0xD7 ^ 0x10 ^ 0x02 ^ 0x00 ^ 0x10 ^ 0x83;
  // Each payload 0x10 is doubled, and the frame ends with DLE 0x83 and then the XOR byte.
  EXPECT_EQ(Encode(payload, FrameCheck::kXor, 0, 3),
            (Bytes{0xFF, 0xFF, 0xFF, 0x10, 0x02, 0xD7, 0x10, 0x10, 0x02, 0x00, 0x10, 0x10, 0x10, 0x83, x}));

  // A check byte of 0x10 goes out once and is read raw.
  Bytes answer = PresenceAnswerPayload({frame::kAnswerShort, 4, 1, 0x1234, 0x0000});
  uint8_t rest = 0x83;
  // rest holds 0x83 XOR every payload byte but the last.
  for (size_t i = 0; i + 1 < answer.size(); ++i) rest ^= answer[i];
  answer.back() = rest ^ 0x10;  // makes the XOR byte 0x10
  const Bytes wire = Encode(answer, FrameCheck::kXor);
  // The check byte 0x10 is not doubled, so the last two wire bytes are the end byte 0x83 and a
  // lone 0x10.
  EXPECT_EQ(wire.back(), 0x10);
  EXPECT_EQ(wire[wire.size() - 2], 0x83);
  TFrameDecoder d(TFrameDecoder::Side::kServer);
  // The decoder takes the byte after DLE 0x83 raw, so this lone 0x10 is not read as an escape.
  EXPECT_EQ(Feed(d, wire), std::vector<Event>{Event::kComplete});
}

TEST(EncodeFrame, PreambleIsCutAt30) {
  const Bytes payload{0xD7, 1, 1, 0, 0};
  // Counts above 30 are cut to 30, and negative counts give no preamble.
  for (auto [count, expected] : {std::pair{20, 20}, {7, 7}, {0, 0}, {45, 30}, {-3, 0}}) {
    const Bytes wire = Encode(payload, FrameCheck::kXor, 0, count);
    int ff = 0;
    while (ff < int(wire.size()) && wire[ff] == 0xFF) ++ff;
    EXPECT_EQ(ff, expected) << count;
  }
}

TEST(EncodeFrame, MaskCoversEverythingAfterThePreambleIncludingTheTransferMark) {
  // ConfirmPayload's result is copied into a vector for Encode.
  const Bytes payload = [] { auto p = ConfirmPayload(frame::kConfirm, 4, 2, 7); return Bytes(p.begin(), p.end()); }();
  const uint8_t mark = frame::kTransferMark;
  const Bytes plain = Encode(payload, FrameCheck::kXor, 0, 5, {&mark, 1});
  const Bytes coded = Encode(payload, FrameCheck::kXor, frame::kCodedMask, 5, {&mark, 1});
  ASSERT_EQ(plain.size(), coded.size());
  // The preamble stays 0xFF under the mask.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(coded[i], 0xFF);
  // Every byte after the preamble, including DLE STX, stuffing, checks and the trailing mark, is
  // XORed with 0xA5.
  for (size_t i = 5; i < plain.size(); ++i) EXPECT_EQ(coded[i], plain[i] ^ 0xA5);
  EXPECT_EQ(coded.back(), 0xF0);
}

TEST(EncodeFrame, DallCrcOnlyOnTwxRequests) {
  for (int t = 0; t < 256; ++t) {
    // Of all 256 type bytes, only these five are sent with the Dall CRC after the XOR.
    const bool twx = t == 0xF8 || t == 0xB5 || t == 0xB7 || t == 0xA5 || t == 0xA7;
    EXPECT_EQ(SentCheck(uint8_t(t)), twx ? FrameCheck::kXorDall : FrameCheck::kXor) << t;
  }
  const Bytes payload{0xB7, 3, 4, 0, 9};
  const Bytes wire = Encode(payload, FrameCheck::kXorDall);
  Bytes covered = payload;
  // The Dall CRC covers the payload and the 0x83 end byte.
  covered.push_back(0x83);
  const uint16_t dall = DallCrc(covered);
  // The two CRC bytes end the wire, high byte first.
  EXPECT_EQ(wire[wire.size() - 2], dall >> 8);
  EXPECT_EQ(wire[wire.size() - 1], dall & 0xFF);
}

// Every frame either side receives survives encoding and decoding, with the checks its type has.
TEST(TFrameDecoder, RoundTripOfEveryFrameType) {
  struct Case {
    TFrameDecoder::Side side;
    Bytes payload;
    // Passed to AnswerCheck and to the decoder. Mode 1 on kBlock adds a two-byte sum after the
    // XOR.
    int crcMode;
  };
  auto arr = [](const auto& a) { return Bytes(a.begin(), a.end()); };
  // The data holds DLE, the end byte, STX and 0xFF, so the stuffing and marker handling are
  // exercised inside payloads.
  const Bytes data{0x10, 0x83, 0x02, 0xFF, 0x00};
  PresenceQuery q;
  q.group = 4;
  const auto S = TFrameDecoder::Side::kServer;
  const auto V = TFrameDecoder::Side::kVehicle;
  const std::vector<Case> cases{
      {S, PresenceAnswerPayload({frame::kAnswerShort, 4, 2, 1001, 0x0110}), 0},
      {S, PresenceAnswerPayload({frame::kAnswerLong, 4, 3, 1002, 0x10, 0x1010, 0x85, 0x0203}), 0},
      {S, PresenceAnswerPayload({frame::kAnswerTwx, 4, 2, 1001, 0}), 0},
      {S, PresenceAnswerPayload({frame::kAnswerMote, 4, 2, 1001, 0}), 0},
      {S, arr(AnnouncementPayload(frame::kQuery, 9, 4)), 0},
      {S, arr(AnnouncementPayload(frame::kQueryTwx, 9, 4)), 0},
      {S, arr(ReadyAnswerPayload(frame::kReady, 4, 2, 0, 0x0010)), 0},
      {S, arr(ReadyAnswerPayload(frame::kWriteInit, 4, 2, 0, 1)), 0},
      {S, arr(ReadyAnswerPayload(frame::kReadyTwx, 4, 2, 0, 1)), 0},
      {S, arr(ReadyAnswerPayload(frame::kReadyMote, 4, 2, 0, 0xFFFF)), 0},
      {S, DataBlockPayload(frame::kBlock, 4, 2, 0x0010, data), 0},
      {S, DataBlockPayload(frame::kBlock, 4, 2, 3, data), 1},
      {S, DataBlockPayload(frame::kBlockTwx, 4, 2, 3, data), 0},
      {S, DataBlockPayload(frame::kBlockMote, 4, 2, 3, data), 0},
      {V, arr(PresenceQueryPayload(q)), 0},
      {V, arr(PresenceQueryPayload({.type = frame::kQueryTwx, .group = 4})), 0},
      {V, arr(WriteInitPayload(0x55, 4, 2, 0xFD)), 0},
      {V, WriteInitWithHeaderPayload(frame::kWriteInitTwx, 0xA5, 4, 2, 0xFD,
                                     WriteInitHeader(frame::kWriteInitTwx, "GONG", "MP3", 1000, 1, 2, 0)), 0},
      {V, WriteInitWithHeaderPayload(frame::kWriteInitMote, 0x94, 4, 2, 0xFD,
                                     WriteInitHeader(frame::kWriteInitMote, "TABLE", "TBL", 1000, 1, 2, 1)), 0},
      {V, DataBlockPayload(frame::kData, 4, 2, 0, data), 0},
      {V, DataBlockPayload(frame::kDataTwx, 4, 2, 0, data), 0},
      {V, DataBlockPayload(frame::kDataMote, 4, 2, 0, data), 0},
      {V, arr(ReadInitPayload(frame::kReadInit, 0xA0, 4, 2, 0xFA, 0)), 0},
      {V, arr(ReadInitPayload(frame::kReadInitTwx, 0xA4, 4, 2, 0xFA, 0)), 0},
      {V, arr(ReadInitPayload(frame::kReadInitMote, 0xA7, 4, 2, 0xFA, 0xFFFE)), 0},
      {V, arr(ConfirmPayload(frame::kConfirm, 4, 2, 0xFFFF)), 0},
      {V, arr(ConfirmPayload(frame::kConfirmTwx, 4, 2, 1)), 0},
      {V, arr(ConfirmPayload(frame::kConfirmMote, 4, 2, 1)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << int(c.payload[0]));
    // The server side decodes answers, whose check depends on crcMode; the vehicle side decodes
    // sent frames, whose check comes from SentCheck.
    const FrameCheck check = c.side == S ? AnswerCheck(c.payload[0], c.crcMode) : SentCheck(c.payload[0]);
    const uint8_t mark = frame::kTransferMark;
    for (uint8_t mask : {uint8_t{0}, frame::kCodedMask}) {
      // Each case runs with a 7-byte preamble and a trailing transfer mark, once plain and once
      // coded.
      const Bytes wire = Encode(c.payload, check, mask, 7, {&mark, 1});
      TFrameDecoder d(c.side, c.crcMode);
      // Matches the group 4, address 2 used by the addressed payloads.
      d.SetAsked(4, 2);
      EXPECT_EQ(Feed(d, wire, mask), std::vector<Event>{Event::kComplete});
      EXPECT_EQ(Bytes(d.Payload().begin(), d.Payload().end()), c.payload);
    }
  }
}

TEST(TFrameDecoder, EachBrokenCheckHasItsEvent) {
  struct Case {
    Bytes payload;
    int crcMode;
    size_t fromEnd;  // which wire byte (counted from the end) is broken
    Event expected;
  };
  const Bytes data{1, 2, 3};
  // kBlock in mode 1 ends with XOR then a two-byte sum. kBlockTwx ends with a filler byte then the
  // two Dall bytes, high first.
  const std::vector<Case> cases{
      {PresenceAnswerPayload({frame::kAnswerShort, 4, 2, 1, 0}), 0, 1, Event::kBadXor},
      {DataBlockPayload(frame::kBlock, 4, 2, 0, data), 1, 3, Event::kBadXor},
      {DataBlockPayload(frame::kBlock, 4, 2, 0, data), 1, 2, Event::kBadSum},
      {DataBlockPayload(frame::kBlock, 4, 2, 0, data), 1, 1, Event::kBadSum},
      {DataBlockPayload(frame::kBlockTwx, 4, 2, 0, data), 0, 2, Event::kBadDallHigh},
      {DataBlockPayload(frame::kBlockTwx, 4, 2, 0, data), 0, 1, Event::kBadDallLow},
      {DataBlockPayload(frame::kBlockTwx, 4, 2, 0, data), 0, 3, Event::kComplete},  // filler is not checked
      {[] { auto p = ReadyAnswerPayload(frame::kReadyMote, 4, 2, 0, 1); return Bytes(p.begin(), p.end()); }(), 0, 2,
       Event::kBadDallHigh},
  };
  for (const Case& c : cases) {
    Bytes wire = Encode(c.payload, AnswerCheck(c.payload[0], c.crcMode));
    wire[wire.size() - c.fromEnd] ^= 0x40;
    TFrameDecoder d(TFrameDecoder::Side::kServer, c.crcMode);
    // Exactly one event is expected, so the decoder reports only the failing check and no
    // completion.
    EXPECT_EQ(Feed(d, wire), std::vector<Event>{c.expected}) << std::hex << int(c.payload[0]) << " " << c.fromEnd;
  }
}

TEST(TFrameDecoder, StartInTheMiddleRestartsAndEarlyEndDrops) {
  const Bytes good = Encode(PresenceAnswerPayload({frame::kAnswerShort, 4, 2, 77, 0}), FrameCheck::kXor);
  TFrameDecoder d(TFrameDecoder::Side::kServer);

  // A frame cut off by a new DLE STX: only the second one completes.
  Bytes wire{0x10, 0x02, 0xFE, 0x04, 0x02};
  // The good frame's DLE STX restarts decoding, so the cut-off frame is discarded without a
  // visible event.
  wire.insert(wire.end(), good.begin(), good.end());
  EXPECT_EQ(Feed(d, wire), std::vector<Event>{Event::kComplete});
  // Payload() holds the last completed frame, here the answer with number 77.
  EXPECT_EQ(ParsePresenceAnswer(d.Payload()).PojNr, 77);

  // DLE 0x83 before the end-marker position drops the frame; the next one is read normally.
  Bytes early{0x10, 0x02, 0xFE, 0x04, 0x02, 0x00, 0x10, 0x83, 0x00, 0x00};
  // The early DLE 0x83 drops the partial frame, and the two stray zeros are ignored until the next
  // DLE STX.
  early.insert(early.end(), good.begin(), good.end());
  EXPECT_EQ(Feed(d, early), std::vector<Event>{Event::kComplete});

  // An unknown escape aborts; an unknown type is skipped.
  Bytes junk{0x10, 0x02, 0xFE, 0x04, 0x10, 0x55, 0x10, 0x02, 0x42, 0x00};
  junk.insert(junk.end(), good.begin(), good.end());
  // Neither broken frame produces anything but kNone or kStarted; only the good frame completes.
  EXPECT_EQ(Feed(d, junk), std::vector<Event>{Event::kComplete});
}

TEST(TFrameDecoder, DataLengthLimitsAndEmptyBlocks) {
  TFrameDecoder d(TFrameDecoder::Side::kServer);
  d.SetAsked(4, 2);
  // Length bytes 0x04 0xB1 are big-endian 1201, one over the limit. kTooLong is raised once they
  // are read, with no data following.
  const Bytes tooLong{0x10, 0x02, 0xD6, 4, 2, 0, 1, 0x04, 0xB1};  // 1201
  EXPECT_EQ(Feed(d, tooLong), std::vector<Event>{Event::kTooLong});

  const Bytes empty = Encode(DataBlockPayload(frame::kBlock, 4, 2, 0x1234, {}), FrameCheck::kXor);
  EXPECT_EQ(Feed(d, empty), std::vector<Event>{Event::kComplete});
  // The frame number is read big-endian from bytes 3 and 4.
  EXPECT_EQ(d.FrameNumber(), 0x1234);
  EXPECT_TRUE(d.Data().empty());

  // A block of exactly 1200 bytes is taken.
  Bytes payload(7 + 1200, 0x10);
  // Header: type, group 4, address 2, frame number 0x0005, then length 0x04B0 = 1200, both
  // big-endian.
  const Bytes head{frame::kBlock, 4, 2, 0, 5, 0x04, 0xB0};
  std::copy(head.begin(), head.end(), payload.begin());
  EXPECT_EQ(Feed(d, Encode(payload, FrameCheck::kXor)), std::vector<Event>{Event::kComplete});
  EXPECT_EQ(d.Data().size(), 1200u);
}

TEST(TFrameDecoder, AddressedFramesMustComeFromTheAskedVehicle) {
  const auto ready = [](uint8_t g, uint8_t a) {
    auto p = ReadyAnswerPayload(frame::kReady, g, a, 0, 1);
    return Encode(Bytes(p.begin(), p.end()), FrameCheck::kXor);
  };
  TFrameDecoder d(TFrameDecoder::Side::kServer);
  d.SetAsked(4, 2);
  // A ready answer from another group or address is silently ignored, with no event.
  EXPECT_TRUE(Feed(d, ready(5, 2)).empty());
  EXPECT_TRUE(Feed(d, ready(4, 3)).empty());
  EXPECT_EQ(Feed(d, ready(4, 2)), std::vector<Event>{Event::kComplete});
  // Presence answers come from anyone.
  EXPECT_EQ(Feed(d, Encode(PresenceAnswerPayload({frame::kAnswerShort, 9, 9, 1, 0}), FrameCheck::kXor)),
            std::vector<Event>{Event::kComplete});
}

TEST(Payloads, PresenceQueryLayout) {
  PresenceQuery q;
  q.type = frame::kQueryOnRequest;
  q.server = 3;
  q.group = 12;
  q.address = 0;
  q.dateWord = 0x3021;
  q.timeWord = 0x1234;
  q.dayType = 2;
  q.firstNumber = 0xA1B2;
  q.firstFlag = 1;
  q.secondNumber = 0xC3D4;
  q.secondFlag = 0;
  q.codedFollows = true;
  const auto p = PresenceQueryPayload(q);
  // Bytes 4 and 5 are 8 and 25 whatever q holds. The last byte is 0xC0 when codedFollows is set.
  EXPECT_EQ(Bytes(p.begin(), p.end()),
            (Bytes{0xF1, 3, 12, 0, 8, 25, uint8_t(q.dateWord >> 8), uint8_t(q.dateWord), 0x12, 0x34, 2, 0xA1,
                   0xB2, 1, 0, 0xC3, 0xD4, 0, 0xC0}));
  q.codedFollows = false;
  // Without codedFollows the last byte drops bit 0x80, leaving 0x40.
  EXPECT_EQ(PresenceQueryPayload(q)[18], 0x40);
  const PresenceQuery back = ParsePresenceQuery(PresenceQueryPayload(q));
  EXPECT_EQ(back.secondNumber, 0xC3D4);
  EXPECT_EQ(back.timeWord, 0x1234);
  EXPECT_EQ(AnswerWindowMs(8, 25, 5), 1 + 15 + 2);
}

TEST(Payloads, BlockSizeCodes) {
  // In the cases shown, sizes without a fixed read code get 0xFA. The write code is the size's low
  // byte (256, 512 and 1024 give 0x00), except that 66, 132 and 264 take their read codes.
  for (auto [size, read, write] : {std::tuple{66, 0xFF, 0xFF}, {128, 0xFE, 128}, {132, 0xFD, 0xFD},
                                   {200, 0xFC, 200}, {256, 0xFB, 0x00}, {264, 0xFA, 0xFA},
                                   {512, 0xF9, 0x00}, {1024, 0xF8, 0x00}, {100, 0xFA, 100}, {0xA5, 0xFA, 0xA5}}) {
    EXPECT_EQ(ReadBlockSizeCode(size), read) << size;
    EXPECT_EQ(WriteBlockSizeCode(size), write) << size;
  }
}

TEST(Payloads, TransferRequestsAndHeaders) {
  // Layout: type, group, address, frame number big-endian, data length big-endian, then the data.
  EXPECT_EQ(DataBlockPayload(frame::kData, 4, 2, 0x0102, Bytes{9, 8}), (Bytes{0xC7, 4, 2, 1, 2, 0, 2, 9, 8}));
  EXPECT_EQ(DataBlockPayload(frame::kData, 4, 2, 0, Bytes(248, 0)).size(), 255u);
  // The 7-byte header plus 248 bytes reaches 255. One more byte would need 256, so an empty vector
  // is returned instead.
  EXPECT_TRUE(DataBlockPayload(frame::kData, 4, 2, 0, Bytes(249, 0)).empty());  // 256 would wrap
  const auto ri = ReadInitPayload(frame::kReadInit, 0xA1, 4, 2, 0xFA, 0xFFFE);
  // ReadInit layout: type, code, group, address, size code, then a big-endian 16-bit value.
  EXPECT_EQ(Bytes(ri.begin(), ri.end()), (Bytes{0xD5, 0xA1, 4, 2, 0xFA, 0xFF, 0xFE}));

  // The leading byte 20 is the count of bytes after it. The name is cut to six characters, the
  // extension takes three, and the size and the two words follow big-endian.
  EXPECT_EQ(WriteInitHeader(frame::kWriteInitTwx, "ANNOUNCE", "MP3", 0x01020304, 0x1111, 0x2222, 0),
            (Bytes{20, 'A', 'N', 'N', 'O', 'U', 'N', 'M', 'P', '3', 1, 2, 3, 4, 0x11, 0x11, 0x22, 0x22, 1, 0, 0}));
  const Bytes mote = WriteInitHeader(frame::kWriteInitMote, "T1", "TB", 5, 0, 0, 3);
  ASSERT_EQ(mote.size(), 23u);
  EXPECT_EQ(mote[0], 22);
  // In the mote header the name is zero-padded to ten bytes and the extension to three.
  EXPECT_EQ(Bytes(mote.begin() + 1, mote.begin() + 14), (Bytes{'T', '1', 0, 0, 0, 0, 0, 0, 0, 0, 'T', 'B', 0}));
  // The 32-bit size 5 sits big-endian at bytes 14 to 17, so its low byte lands at index 17.
  EXPECT_EQ(mote[17], 5);
  EXPECT_EQ(mote[22], 2);
  EXPECT_EQ(kDownloadKinds[8].name, "MOTELista");
  EXPECT_EQ(kDownloadKinds[2].code, 0xA1);
}

}  // namespace
}  // namespace vkt
