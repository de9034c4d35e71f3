/*
 * Packing tests for the three vehicle record blocks. The Write functions turn a struct into a
 * fixed byte array in the chosen byte order, and the Read functions turn it back. Byte offsets are
 * checked directly, and round trips are compared with operator==. The tests also cover short input
 * (read as zero padded), the version 1 state layout, and how HeldVersion picks the block that
 * holds a kind's version.
 */
#include "vkt/fleet/records.h"

#include <gtest/gtest.h>

namespace vkt {
namespace {

// Both helpers read a 16-bit word from two bytes: Le16 takes the low byte first, Be16 the high
// byte first.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[1] | p[0] << 8); }

TEST(Records, ParamPojazduFieldsLandAtTheirOffsets) {
  sParamPojazdu r;
  r.group = 3;
  r.address = 12;
  r.PojNr = 0x1234;
  r.status = 0xA0B0;
  r.inRange = 1;
  r.aux = 0x0506;
  r.answered = 1;
  r.seen = 1;
  r.mask = 0xA5;
  r.extra[2] = 7;
  r.type.typ = 0x0104;
  r.type.pliki[0] = {"RJ240101.011", 0x3021, 1};
  r.type.pliki[11] = {"FIRM240101.021", 0x3022, 2};
  r.line = 0xFFFF;
  r.brigade = 0x85;
  r.extraWord = 0x4321;
  // In the packed form each of the 12 file entries takes 7 bytes from offset 17, with the date at
  // +4 and the number at +6. Entry 11 therefore starts at 17 + 77, and the entries end at 17 + 12
  // * 7 = 101, where the line word sits.
  const auto b = WriteParamPojazdu(r, ByteOrder::kLittle);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[1], 12);
  EXPECT_EQ(Le16(&b[2]), 0x1234);
  EXPECT_EQ(Le16(&b[4]), 0xA0B0);
  EXPECT_EQ(b[6], 1);
  EXPECT_EQ(Le16(&b[7]), 0x0506);
  EXPECT_EQ(b[11], 0xA5);
  EXPECT_EQ(b[14], 7);
  EXPECT_EQ(Le16(&b[15]), 0x0104);
  EXPECT_EQ(Le16(&b[17 + 4]), 0x3021);
  EXPECT_EQ(b[17 + 6], 1);
  EXPECT_EQ(Le16(&b[17 + 77 + 4]), 0x3022);
  EXPECT_EQ(Le16(&b[101]), 0xFFFF);
  EXPECT_EQ(b[103], 0x85);
  EXPECT_EQ(Le16(&b[104]), 0x4321);

  // Names do not survive the packed form; everything else does.
  sParamPojazdu back = ReadParamPojazdu(b, ByteOrder::kLittle);
  EXPECT_TRUE(back.type.pliki[0].name.empty());
  // The names are copied back so that the equality below compares every other field.
  back.type.pliki[0].name = r.type.pliki[0].name;
  back.type.pliki[11].name = r.type.pliki[11].name;
  EXPECT_EQ(back, r);
}

TEST(Records, KonfigPojazduRoundTripsInBothByteOrders) {
  sKonfigPojazdu k;
  SetFieldText(k.tekst1, "V9.12");
  k.kind0 = {0x3021, 4};
  k.b11 = 9;
  k.kind3 = {0x1111, 2};
  k.w33 = 0xBEEF;
  SetFieldText(k.tekst2, "ABCDEFGH");
  k.reportFill = 55;
  k.kind7 = {0x2222, 3};
  k.flags52 = 5;
  k.family53 = 1;
  k.kind11 = {0x3333, 9};
  // The same struct must survive a round trip in either byte order.
  for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
    const auto b = WriteKonfigPojazdu(k, order);
    EXPECT_EQ(ReadKonfigPojazdu(b, order), k);
  }
  const auto le = WriteKonfigPojazdu(k, ByteOrder::kLittle);
  const auto be = WriteKonfigPojazdu(k, ByteOrder::kBig);
  // The same date word lies at offset 8 in both outputs, with its bytes in opposite order.
  EXPECT_EQ(Le16(&le[8]), 0x3021);
  EXPECT_EQ(Be16(&be[8]), 0x3021);
  EXPECT_EQ(le[10], 4);
  EXPECT_EQ(Le16(&le[27]), 0x1111);
  EXPECT_EQ(Le16(&le[33]), 0xBEEF);
  EXPECT_EQ(le[40], 'A');
  EXPECT_EQ(le[48], 55);
  EXPECT_EQ(Le16(&le[49]), 0x2222);
  EXPECT_EQ(le[52], 5);
  EXPECT_EQ(le[53], 1);
  EXPECT_EQ(Le16(&le[58]), 0x3333);
  EXPECT_EQ(le[60], 9);
  EXPECT_EQ(FieldText(k.tekst2), "ABCDEFGH");  // not terminated inside the field
}

TEST(Records, StanPojazduLayoutAndVersion1) {
  sStanPojazdu s;
  s.checkDate = 0x3021;
  SetFieldText(s.portName, "P01");
  s.written[0] = {0x1001, 0x2002};
  s.written[7] = {0x1008, 0x2008};
  s.written[11] = {0x100B, 0x200B};
  s.heldKind5 = {0x4444, 1};
  s.kind5ErasePending = 1;
  s.portDate[7] = 0x5555;
  SetFieldText(s.vehicleText, "ID-12345678");
  s.stamp = 45000.5;
  s.heldMp3 = {0x6666, 6};
  s.moteCheckTime = 0x7777;
  const auto b = WriteStanPojazdu(s, ByteOrder::kLittle);
  EXPECT_EQ(b[4], 'P');
  // Write times are 4-byte pairs from offset 8, so the second word of entry 11 is at 8 + 44 + 2 =
  // 54.
  EXPECT_EQ(Le16(&b[8 + 11 * 4 + 2]), 0x200B);
  EXPECT_EQ(Le16(&b[128]), 0x4444);
  EXPECT_EQ(b[134], 1);
  EXPECT_EQ(Le16(&b[138 + 14]), 0x5555);
  EXPECT_EQ(b[218], 'I');
  EXPECT_EQ(Le16(&b[245]), 0x6666);
  EXPECT_EQ(Le16(&b[259]), 0x7777);
  EXPECT_EQ(ReadStanPojazdu(b, ByteOrder::kLittle), s);

  // The same block as version 1 wrote it: 8 write times, the rest 88 bytes lower.
  std::array<uint8_t, kStanPojazduV1Size> v1{};
  // Version 1 keeps the first 40 bytes (8 + 8 * 4, so eight write times), and everything from
  // offset 128 on moves 88 bytes lower, to offset 40.
  std::copy_n(b.begin(), 40, v1.begin());
  std::copy_n(b.begin() + 128, kStanPojazduV1Size - 40, v1.begin() + 40);
  const sStanPojazdu old = ReadStanPojazduV1(v1, ByteOrder::kLittle);
  EXPECT_EQ(old.written[7], s.written[7]);
  // Write times past the eighth have no place in version 1 and read as default.
  EXPECT_EQ(old.written[11], sStanPojazdu::Chwila{});
  EXPECT_EQ(old.heldKind5, s.heldKind5);
  EXPECT_EQ(old.stamp, s.stamp);
  EXPECT_EQ(old.heldMp3, s.heldMp3);
  EXPECT_EQ(old.moteCheckTime, s.moteCheckTime);  // 173 - 40 = 133 bytes reach the end exactly
}

TEST(Records, ShortInputReadsAsZeroPadded) {
  const std::array<uint8_t, 3> tiny{1, 2, 3};
  const sStanPojazdu s = ReadStanPojazdu(tiny, ByteOrder::kLittle);
  // The 3 bytes give checkDate 0x0201 from bytes 0 and 1. checkTime gets byte 2 and a padding
  // zero, which is 0x0003 in little-endian order.
  EXPECT_EQ(s.checkDate, 0x0201);
  EXPECT_EQ(s.checkTime, 0x0003);
  EXPECT_EQ(s.moteCheckTime, 0);
  // Empty input yields a default-constructed block.
  EXPECT_EQ(ReadKonfigPojazdu({}, ByteOrder::kBig), sKonfigPojazdu{});
  EXPECT_EQ(ReadStanPojazduV1(tiny, ByteOrder::kLittle).checkDate, 0x0201);
}

TEST(Records, HeldVersionComesFromTheRightBlock) {
  sKonfigPojazdu k;
  sStanPojazdu s;
  k.kind10 = {10, 1};
  s.heldKind6 = {6, 1};
  s.heldMote = {9, 1};
  // Kind 10 comes from the configuration block, kinds 6 and 9 from the state block. Kind 8 was set
  // in neither block here, so its date is zero.
  EXPECT_EQ(HeldVersion(k, s, 10).date, 10);
  EXPECT_EQ(HeldVersion(k, s, 6).date, 6);
  EXPECT_EQ(HeldVersion(k, s, 9).date, 9);
  EXPECT_EQ(HeldVersion(k, s, 8).date, 0);
}

}  // namespace
}  // namespace vkt
