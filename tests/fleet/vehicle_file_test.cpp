/*
 * Tests for the vehicle data file. It starts with a text magic, a version word, a header-size word
 * and six section descriptors, each giving an offset, a total size and an element size. The
 * sections hold one element per vehicle. The reader is checked against its own writer's output and
 * against files with other element sizes, a version 1 layout, headerless legacy records and
 * damaged bytes. Every case expects exactly the requested number of vehicles back, plus a list of
 * problems.
 */
#include "vkt/fleet/vehicle_file.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vkt {
namespace {

// These helpers read and patch little-endian header fields in place, so the tests can build
// variant files from a written one.
uint32_t Le32(const std::string& s, size_t at) {
  return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}
void PutLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}
void PutLe16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v);
  s[at + 1] = char(v >> 8);
}

// The sample sets non-default values in every block, so a field lost on the way fails the
// comparison.
sDanePojazdu Sample(int i) {
  sDanePojazdu d;
  d.record.group = 3;
  d.record.address = uint8_t(i + 1);
  d.record.PojNr = uint16_t(1000 + i);
  d.record.status = 0x0010;
  d.record.seen = 1;
  d.record.type.typ = 2;
  d.record.type.pliki[0] = {"RJ240501.011", 0x30A1, 1};
  d.record.type.pliki[11] = {"FIRM240501.031", 0x30A1, 3};
  d.record.line = 17;
  d.record.brigade = 0x83;
  d.record.extraWord = 0xABCD;
  SetFieldText(d.konfig.tekst1, "V9.01");
  d.konfig.kind2 = {0x30A1, 5};
  d.zlecenia[13] = 1;
  d.zlecenia[47] = 1;
  d.stan.written[20] = {0x1234, 0x5678};
  SetFieldText(d.stan.vehicleText, "ABC");
  d.stan.numberChanged = 45123.25;
  d.mp3Word = 0x8001;
  d.moteWord = 0x8000;
  return d;
}

TEST(VehicleFile, WritesTheHeaderAndSectionsAndReadsThemBack) {
  std::vector<sDanePojazdu> in{Sample(0), Sample(1), Sample(2)};
  const std::string file = WriteVehicleFile(in);
  // 111 header bytes, then 1446 bytes per vehicle, the sum of the six element sizes.
  ASSERT_EQ(file.size(), 111u + 3 * (1072 + 61 + 48 + 261 + 2 + 2));
  EXPECT_EQ(std::string(file.data(), 26), "GZ Plik danych o pojazdach");
  EXPECT_EQ(file[26], '\0');
  // The low bytes of the version word at 35 and the header-size word at 37.
  EXPECT_EQ(uint8_t(file[35]), 2);
  EXPECT_EQ(uint8_t(file[37]), 111);
  const uint32_t sizes[] = {1072, 61, 48, 261, 2, 2};
  uint32_t offset = 111;
  // Descriptor s starts at 39 + 12s and holds offset, count times element size, and element size.
  // The offsets add up, so section 2 starts at 111 + 3 * 1072 = 3327.
  for (int s = 0; s < 6; ++s) {
    EXPECT_EQ(Le32(file, 39 + 12 * s), offset) << s;
    EXPECT_EQ(Le32(file, 43 + 12 * s), 3 * sizes[s]) << s;
    EXPECT_EQ(Le32(file, 47 + 12 * s), sizes[s]) << s;
    offset += 3 * sizes[s];
  }
  // Stored record of vehicle 1: names as text at 17 + 35k, date at +32.
  const size_t rec1 = 111 + 1072;
  // rec1 is where vehicle 1's stored record begins. The stored form keeps names as text in 35-byte
  // entries, unlike the 7-byte entries of the packed record.
  EXPECT_EQ(file.substr(rec1 + 17, 12), "RJ240501.011");
  EXPECT_EQ(uint8_t(file[rec1 + 17 + 32]), 0xA1);
  EXPECT_EQ(file.substr(rec1 + 17 + 11 * 35, 14), "FIRM240501.031");
  EXPECT_EQ(uint8_t(file[rec1 + 1067]), 17);

  const VehicleFileContents out = ReadVehicleFile(file, 3);
  EXPECT_TRUE(out.problems.empty());
  EXPECT_FALSE(out.legacy);
  EXPECT_EQ(out.stored, 3);
  ASSERT_EQ(out.vehicles.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out.vehicles[i], in[i]) << i;
}

TEST(VehicleFile, MoreOrFewerVehiclesThanStored) {
  const std::string file = WriteVehicleFile(std::vector<sDanePojazdu>{Sample(0), Sample(1)});
  // Vehicles past the stored count come back default-constructed, and a smaller request keeps only
  // the first ones.
  const auto more = ReadVehicleFile(file, 4);
  ASSERT_EQ(more.vehicles.size(), 4u);
  EXPECT_EQ(more.vehicles[1], Sample(1));
  EXPECT_EQ(more.vehicles[2], sDanePojazdu{});
  EXPECT_EQ(more.vehicles[3], sDanePojazdu{});
  const auto fewer = ReadVehicleFile(file, 1);
  ASSERT_EQ(fewer.vehicles.size(), 1u);
  EXPECT_EQ(fewer.vehicles[0], Sample(0));
}

TEST(VehicleFile, LargerElementsAreCutAndSmallerOnesZeroFilled) {
  // A file from a newer writer: 70-byte configuration elements; and 40-byte work orders.
  sDanePojazdu d = Sample(0);
  const std::string base = WriteVehicleFile(std::vector<sDanePojazdu>{d});
  // Only the header and section 1 are kept. Section 2 is then rebuilt with 70-byte elements: the
  // 61 packed bytes plus 9 filler bytes, which the reader must drop.
  std::string file = base.substr(0, 111 + 1072);
  const auto konfig = WriteKonfigPojazdu(d.konfig, ByteOrder::kLittle);
  PutLe32(file, 39 + 12, uint32_t(file.size()));
  PutLe32(file, 43 + 12, 70);
  PutLe32(file, 47 + 12, 70);
  file.append(konfig.begin(), konfig.end());
  file.append(9, '\x77');
  // Section 3 is cut to 40 bytes, 8 fewer than 48, so the work orders from index 40 on read as
  // zero.
  PutLe32(file, 39 + 24, uint32_t(file.size()));
  PutLe32(file, 43 + 24, 40);
  PutLe32(file, 47 + 24, 40);
  file.append(d.zlecenia.begin(), d.zlecenia.begin() + 40);
  // Sections 4 to 6 keep their descriptors, now pointing at wrong places: zero them.
  for (int s = 3; s < 6; ++s) PutLe32(file, 47 + 12 * s, 0);
  const auto out = ReadVehicleFile(file, 1);
  EXPECT_EQ(out.vehicles[0].konfig, d.konfig);
  EXPECT_EQ(out.vehicles[0].zlecenia[13], 1);
  EXPECT_EQ(out.vehicles[0].zlecenia[47], 0);  // past the stored element
  // A zero element size leaves the state block at its default, and the test expects no more than
  // that.
  EXPECT_EQ(out.vehicles[0].stan, sStanPojazdu{});
}

TEST(VehicleFile, Version1FileShiftsTheBookkeepingAndHasNoCapabilityWords) {
  sDanePojazdu d = Sample(0);
  d.stan.written[5] = {0x1111, 0x2222};
  d.stan.written[20] = {};  // version 1 had only 8 entries
  std::string file = WriteVehicleFile(std::vector<sDanePojazdu>{d});
  // Version 1 with a header size of 87. That is 39 + 4 * 12, room for four descriptors, and the
  // test expects the two capability words to read as zero.
  PutLe16(file, 35, 1);
  PutLe16(file, 37, 87);
  // Rewrite section 4 as 173-byte elements.
  const auto v2 = WriteStanPojazdu(d.stan, ByteOrder::kLittle);
  // The 173-byte version 1 element is built as in the records test: the first 40 bytes, then 133
  // bytes from offset 128.
  std::string v1(reinterpret_cast<const char*>(v2.data()), 40);
  v1.append(reinterpret_cast<const char*>(v2.data()) + 128, 133);
  const size_t at = Le32(file, 39 + 36);
  // The 88 zero bytes keep the section at 261 bytes, so the file length and the offsets of later
  // sections stay valid.
  file.replace(at, 261, v1 + std::string(88, '\0'));
  PutLe32(file, 43 + 36, 173);
  PutLe32(file, 47 + 36, 173);
  const auto out = ReadVehicleFile(file, 1);
  EXPECT_EQ(out.vehicles[0].stan, d.stan);
  EXPECT_EQ(out.vehicles[0].mp3Word, 0);
  EXPECT_EQ(out.vehicles[0].moteWord, 0);
}

TEST(VehicleFile, LegacyHeaderlessRecordsGiveTheirBlocks) {
  sDanePojazdu d = Sample(1);
  std::string file;
  for (int i = 0; i < 2; ++i) {
    const auto p = WriteParamPojazdu(d.record, ByteOrder::kLittle);
    const auto k = WriteKonfigPojazdu(d.konfig, ByteOrder::kLittle);
    const auto s = WriteStanPojazdu(d.stan, ByteOrder::kLittle);
    file.append(p.begin(), p.end());
    file.append(k.begin(), k.end());
    file.append(d.zlecenia.begin(), d.zlecenia.end());
    file.append(s.begin(), s.end());
  }
  // The first byte is a group number and not the magic's first letter, so the reader treats the
  // file as headerless.
  file[0] = 3;  // a group number, not "G"
  // Two records are stored and three are requested. Each legacy record is the packed parameters,
  // then the configuration, the work orders and the state.
  const auto out = ReadVehicleFile(file, 3);
  EXPECT_TRUE(out.legacy);
  EXPECT_EQ(out.stored, 2);
  EXPECT_EQ(out.vehicles[1].konfig, d.konfig);
  EXPECT_EQ(out.vehicles[1].zlecenia, d.zlecenia);
  EXPECT_EQ(out.vehicles[1].stan, d.stan);
  EXPECT_EQ(out.vehicles[1].record.PojNr, d.record.PojNr);
  EXPECT_TRUE(out.vehicles[1].record.type.pliki[0].name.empty());
  EXPECT_EQ(out.vehicles[2], sDanePojazdu{});
}

TEST(VehicleFile, DamagedFilesReadWhatIsThereAndReportTheRest) {
  const std::string good = WriteVehicleFile(std::vector<sDanePojazdu>{Sample(0), Sample(1)});
  struct Case {
    const char* name;
    std::string bytes;
    bool expectProblems;
  };
  std::vector<Case> cases;
  // An empty file reports no problem at all. Every case below still expects 5 vehicles.
  cases.push_back({"empty", "", false});
  cases.push_back({"magic only", "GZ", true});
  cases.push_back({"header cut", good.substr(0, 60), true});
  cases.push_back({"sections cut", good.substr(0, good.size() - 300), true});
  std::string farOffset = good;
  PutLe32(farOffset, 39 + 12, 0xFFFFFFF0u);
  cases.push_back({"offset past the end", farOffset, true});
  std::string hugeCount = good;
  // Descriptor 1 claims 0xFFFFFFFF bytes of 1-byte elements.
  PutLe32(hugeCount, 43, 0xFFFFFFFFu);
  PutLe32(hugeCount, 47, 1);
  cases.push_back({"absurd count", hugeCount, true});
  std::string hugeElement = good;
  PutLe32(hugeElement, 47 + 36, 0xFFFFFFFFu);
  cases.push_back({"absurd element size", hugeElement, true});
  std::string zeroElement = good;
  // A zero element size in section 1 is read without any problem being reported.
  PutLe32(zeroElement, 47, 0);
  cases.push_back({"zero element size", zeroElement, false});
  std::string newer = good;
  // A version word the reader does not know.
  PutLe16(newer, 35, 9);
  cases.push_back({"unknown version", newer, true});

  for (const Case& c : cases) {
    const auto out = ReadVehicleFile(c.bytes, 5);
    EXPECT_EQ(out.vehicles.size(), 5u) << c.name;
    EXPECT_EQ(!out.problems.empty(), c.expectProblems) << c.name;
    EXPECT_LE(out.problems.size(), 9u) << c.name;
  }
  // What lies inside the file still loads when a later section is cut.
  const auto cut = ReadVehicleFile(good.substr(0, good.size() - 300), 2);
  EXPECT_EQ(cut.vehicles[0].record, Sample(0).record);
  EXPECT_EQ(cut.vehicles[1].konfig, Sample(1).konfig);
}

}  // namespace
}  // namespace vkt
