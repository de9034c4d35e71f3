/*
 * Checks how a configuration record is parsed, turned into a page of HTML lines and a
 * ';'-separated value line, encoded into the .html and .cfg contents, and how times are printed.
 * Each test builds record bytes with ConfigRecordMaker, then passes them through Parse, Build and,
 * for whole files, EncodeConfigReport. The helpers recover table rows from the page by the fixed
 * HTML prefixes of each row's two lines, and split the value line into entries. The golden tests
 * compare against files in the source tree byte for byte.
 */
#include "binreport/config_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <variant>

#include "common/clock.h"
#include "common/text.h"
#include "tests/binreport/config_record_maker.h"

namespace vkt {
namespace {

using testing::ConfigRecordMaker;

// Each table row spans two page lines, a label line with this prefix and a value line with the
// next one; BodyRows depends on these exact strings.
constexpr std::string_view kLabelStart = "<TR><TD WIDTH=300><FONT FACE=Courier SIZE=2>";
constexpr std::string_view kCellStart = "    <TD><FONT FACE=Courier SIZE=2><B>";

std::tm Moment(int year, int month, int day, int hour, int minute, int second) {
  return LocalTime(ManualClock::LocalMoment(year, month, day, hour, minute, second));
}

// Fixed file facts keep the page independent of the real clock; size 86 is a 6-byte header plus a
// full 80-byte body.
ConfigFileFacts Facts() {
  ConfigFileFacts facts;
  facts.source = "/depot/Data/BinReport/00117.bin";
  facts.size = 86;
  facts.writeTime = Moment(2024, 3, 5, 13, 14, 14);
  facts.generated = Moment(2024, 3, 5, 13, 15, 2);
  return facts;
}

ConfigRecord Parse(const ConfigRecordMaker& maker) {
  // The EXPECT records a failed parse; std::get then throws bad_variant_access, which ends the
  // test.
  auto parsed = ParseConfigRecord(maker.Bytes());
  EXPECT_TRUE(std::holds_alternative<ConfigRecord>(parsed));
  return std::get<ConfigRecord>(parsed);
}

ConfigReport Build(const ConfigRecordMaker& maker, const ConfigFileFacts& facts = Facts()) {
  return BuildConfigReport(Parse(maker), facts);
}

struct Row {
  std::string label;
  std::string cell;
};

// The body rows of a page, after the three fixed rows.
std::vector<Row> BodyRows(const ConfigReport& report) {
  std::vector<Row> rows;
  const auto& page = report.page;
  // The bound keeps page[i + 1] valid. Each row's text is cut out between its known prefix and
  // suffix.
  for (size_t i = 0; i + 1 < page.size(); ++i) {
    const auto& line = page[i];
    if (line.rfind(kLabelStart, 0) != 0) continue;
    const auto& next = page[i + 1];
    EXPECT_EQ(next.rfind(kCellStart, 0), 0u) << next;
    const std::string_view labelEnd = "</FONT></TD>";
    const std::string_view cellEnd = "</B></FONT></TD></TR>";
    rows.push_back({line.substr(kLabelStart.size(), line.size() - kLabelStart.size() - labelEnd.size()),
                    next.substr(kCellStart.size(), next.size() - kCellStart.size() - cellEnd.size())});
  }
  EXPECT_GE(rows.size(), 3u);
  // Drops the three fixed rows that open every table; min keeps the erase within the vector when
  // fewer rows were found.
  rows.erase(rows.begin(), rows.begin() + std::min<size_t>(3, rows.size()));
  return rows;
}

std::vector<std::string> Entries(const ConfigReport& report) {
  std::vector<std::string> entries;
  std::string entry;
  // Splits on ';', so "AB;117;" gives {"AB", "117"}. Anything left after the last ';' fails the
  // check below, which shows that values carries no line break of its own.
  for (char c : report.values) {
    if (c == ';') {
      entries.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  EXPECT_EQ(entry, "") << "the value line must end with ';'";
  return entries;
}

bool HasMapLine(const ConfigReport& report) {
  return std::any_of(report.page.begin(), report.page.end(),
                     [](const std::string& line) { return line.rfind("<MAP NAME =", 0) == 0; });
}

std::string MapAlt(const ConfigReport& report) {
  for (const auto& line : report.page) {
    if (line.rfind("<MAP NAME =", 0) != 0) continue;
    // Takes the text between ALT=" and the last "> on the first map line. The "<no map>" result
    // cannot collide with a real value, because the page escapes '<'.
    const auto start = line.find("ALT=\"") + 5;
    return line.substr(start, line.rfind("\">") - start);
  }
  return "<no map>";
}

std::string ReadFile(const std::string& path) {
  // A missing golden file reads as empty, so the comparison fails instead of throwing.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A record with every field set to something that shows its decoding, including bytes that
// Windows-1250 maps to Polish letters and one it leaves undefined.
ConfigRecordMaker FullRecord() {
  ConfigRecordMaker m;
  m.reportNumber = 0x1234;
  // A body of 80 bytes yields every row and the layout with the plate. The serial is built with an
  // explicit length of 9 so that the bytes after the embedded zero are kept.
  m.BodyLength(80)
      .Chars(0, std::string("AB\0" "1234\xB9" "6", 9))
      .Word(9, 0xFFFF)  // never shown
      .Word(11, 117)
      .Byte(13, 0xA5)
      .Byte(14, 3)
      .Byte(15, 64)
      .Chars(16, "0123456789<&>\"'\x98Z")
      .Byte(33, 5)
      .Byte(34, 2)
      .Byte(41, 0xC3)
      .Word(42, 2500)
      .Byte(44, 17)
      .Byte(45, 30)
      .Byte(46, 0xEE)  // never shown
      .Byte(47, 0x1D)
      .Word(48, 40001)
      .Word(50, 7)
      .Word(52, 600)
      .Byte(54, 9)
      .Byte(55, 0xB6)
      .Byte(56, 12).Byte(57, 0).Byte(58, 7).Byte(59, 255)
      .Byte(60, 4)
      .Byte(61, 0x5A)
      .Chars(62, "WA 12\x8C" "45")
      .Byte(70, 0xEE)  // never shown
      .Byte(71, 11)
      .Byte(72, 12)
      .Byte(73, 13)
      .Byte(74, 1)
      .Byte(75, 2)
      .Byte(76, 0xF5)
      .Byte(77, 3)
      .Byte(78, 10)
      .Byte(79, 0x81);
  // Bytes() scrambles this code into the body at build time.
  m.code = "K7\xA3";
  return m;
}

// An older controller's record: VKT number and MPOM options instead of the plate.
ConfigRecordMaker ShortRecord() {
  ConfigRecordMaker m;
  m.reportNumber = 9;
  // Body 66 falls in the 63–70 range, so byte 62 is read as the VKT number and byte 63 as a flag
  // group.
  m.BodyLength(66)
      .Chars(0, "KB0000042")
      .Word(11, 2041)
      .Byte(13, 0x00)
      .Byte(14, 1)
      .Chars(16, "12345")
      .Byte(47, 0x3F)
      .Byte(55, 0x01)
      .Byte(60, 255)
      .Byte(61, 0x81)
      .Byte(62, 42)
      .Byte(63, 0x06);
  // This pattern is shown as not available instead of as the code.
  m.code = "YYYQQ";
  return m;
}

void ExpectGolden(const std::string& name, const ConfigReportFiles& files) {
  const std::string dir = VKT_SOURCE_DIR "/tests/binreport/golden/";
  // When the variable is set, the golden files are rewritten before the comparison, so the test
  // then only confirms the new output.
  if (std::getenv("BINREPORT_WRITE_GOLDEN") != nullptr) {
    std::ofstream(dir + name + ".html", std::ios::binary) << files.html;
    std::ofstream(dir + name + ".cfg", std::ios::binary) << files.cfg;
  }
  EXPECT_EQ(files.html, ReadFile(dir + name + ".html")) << name;
  EXPECT_EQ(files.cfg, ReadFile(dir + name + ".cfg")) << name;
}

TEST(ConfigReport, FullRecordMatchesGoldenPage) {
  ExpectGolden("full", EncodeConfigReport(Build(FullRecord())));
}

TEST(ConfigReport, ShortRecordMatchesGoldenPage) {
  ConfigFileFacts facts = Facts();
  facts.source = "00042.bin";
  // 72 = 6 + 66, matching ShortRecord's body.
  facts.size = 72;
  facts.writeTime = Moment(2023, 12, 31, 23, 59, 58);
  facts.generated = Moment(2024, 1, 1, 0, 0, 0);  // midnight: the date alone
  ExpectGolden("short", EncodeConfigReport(Build(ShortRecord(), facts)));
}

// Which rows a body length brings: each field needs the whole of it, and 63-70 is the old layout.
TEST(ConfigReport, BodyLengthDecidesRowsAndLayout) {
  struct Case {
    unsigned headerLength;
    std::string lastLabel;  // empty: no body rows at all
    bool map;
    bool shortLayout;
    bool plate;
  };
  // The body length is the header length minus 6. For example, 17 (L = 11) is the first to show
  // the serial row and 19 (L = 13) adds the vehicle number, while the map appears from 42 (L =
  // 36). Lengths below 6 wrap in 16 bits and act as a full record.
  const Case cases[] = {
      {16, "", false, false, false},  // L = 10
      {6, "", false, false, false},   // L = 0
      {17, "Nr fabryczny KBX-3000P:", false, false, false},
      {18, "Nr fabryczny KBX-3000P:", false, false, false},
      {19, "Nr pojazdu:", false, false, false},
      {41, "Typ ETL:", false, false, false},
      {42, "Typ ETL:", true, false, false},
      {47, "Typ ETL:", true, false, false},
      {48, "CRC cyfr:", true, false, false},
      {53, "Czas oczekiwania VKT:", true, false, false},
      {54, "Głośność \"gadacza\":", true, false, false},
      {62, " * ZAPIS GSP:", true, false, false},
      {66, "Współczynnik obciążenia:", true, false, false},
      {67, "Głośność mikrofonu:", true, false, false},
      {68, "^Rap. okres 02V:", true, false, false},
      {69, "^SILNIK z MPOM:", true, true, false},
      {76, "^SILNIK z MPOM:", true, true, false},
      {77, "Nr rejestracyjny:", true, false, true},
      {82, "Liczba MXV-4:", true, false, true},
      {83, "^Obsluga IBIS:", true, false, true},
      {84, "Strefa przystankowa:", true, false, true},
      {85, "Maska KBX-3000T:", true, false, true},
      {86, "^SLEEP MODE:", true, false, true},
      {500, "^SLEEP MODE:", true, false, true},
      {0, "^SLEEP MODE:", true, false, true},  // wraps to 65530
      {5, "^SLEEP MODE:", true, false, true},  // wraps to 65535
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("header length " + std::to_string(c.headerLength));
    ConfigRecordMaker m;
    m.headerLength = static_cast<uint16_t>(c.headerLength);
    const auto report = Build(m);
    const auto rows = BodyRows(report);
    EXPECT_EQ(rows.empty() ? "" : rows.back().label, c.lastLabel);
    EXPECT_EQ(HasMapLine(report), c.map);
    const auto has = [&](std::string_view label) {
      return std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.label == label; });
    };
    EXPECT_EQ(has("Numer VKT:"), c.shortLayout);
    EXPECT_EQ(has("^Wymaganie klucza upraw.:"), c.shortLayout);
    EXPECT_EQ(has("Nr rejestracyjny:"), c.plate);
    // One entry per row, none for the black-box heading, two for the announcer volume.
    const size_t expected = rows.size() - (has(" !!!!BBox!!!!") ? 1 : 0) +
                            (has("Głośność \"gadacza\":") ? 1 : 0);
    EXPECT_EQ(Entries(report).size(), expected);
  }
}

TEST(ConfigReport, EmptyBodyKeepsFixedLinesAndALoneLineBreak) {
  ConfigRecordMaker m;
  m.BodyLength(10).Chars(0, "AB1234567");
  const auto files = EncodeConfigReport(Build(m));
  // No body rows leave the value line empty, so the encoded .cfg is CRLF alone. The page has 3 + 2
  // × 3 + 5 = 14 lines, and index 9 closes the table.
  EXPECT_EQ(files.cfg, "\r\n");
  const auto lines = SplitLines(files.html);
  ASSERT_EQ(lines.size(), 3u + 6u + 5u);
  EXPECT_EQ(lines[9], "</TABLE><P>");
  EXPECT_NE(lines[13].find(" SoftVer: 1.0.3.4</CENTER></BODY></HTML>"), std::string::npos);
}

// Fields whose text is not a plain number; each case ends the body at the field so that the
// field is the last row and its entries end the value line.
TEST(ConfigReport, SpecialValues) {
  struct Case {
    std::string name;
    unsigned bodyLength;
    std::vector<std::pair<size_t, uint8_t>> bytes;
    std::string cell;
    std::vector<std::string> lastEntries;
  };
  // Worked values: 0x12 0x34 read high byte first is 0x1234 = 4660. 0x1D has 5 in bits 0–2 (INT)
  // and 3 in bits 3–5 (EXT), while 0xC0 sets neither field. A stop zone of n shows n × 50 metres,
  // with 0 as 25%. The mask shows as upper-case hex, with 0x in the cell only. Zero bytes inside
  // the serial and the plate are skipped, not treated as the end.
  const Case cases[] = {
      {"serial with a zero inside", 11, {{0, 'A'}, {1, 'B'}, {2, 0}, {3, '1'}, {4, '2'}}, "AB12", {"AB12"}},
      {"vehicle number high byte first", 13, {{11, 0x12}, {12, 0x34}}, "4660", {"4660"}},
      {"announcer volume", 48, {{47, 0x1D}}, " INT:5 / EXT:3", {"5", "3"}},
      {"announcer volume top bits ignored", 48, {{47, 0xC0}}, " INT:0 / EXT:0", {"0", "0"}},
      {"load coefficients", 60, {{56, 12}, {57, 0}, {58, 7}, {59, 255}}, "12 0 7 255 ", {"12 0 7 255 "}},
      {"black box", 56, {{55, 0xB6}}, "1", {"2", "1", "3", "1"}},
      {"stop zone zero", 78, {{77, 0}}, "25%", {"25%"}},
      {"stop zone metres", 78, {{77, 3}}, "150[m]", {"150[m]"}},
      {"stop zone largest", 78, {{77, 255}}, "12750[m]", {"12750[m]"}},
      {"mask", 79, {{78, 10}}, "0x0A", {"0A"}},
      {"mask upper case", 79, {{78, 0xAF}}, "0xAF", {"AF"}},
      {"plate", 71, {{62, 'W'}, {63, 0}, {64, 'X'}, {69, '9'}}, "WX9", {"WX9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigRecordMaker m;
    m.BodyLength(c.bodyLength);
    for (const auto& [offset, value] : c.bytes) m.Byte(offset, value);
    const auto report = Build(m);
    // Because the body ends at the field, its row is the last one and its entries close the value
    // line.
    EXPECT_EQ(BodyRows(report).back().cell, c.cell);
    const auto entries = Entries(report);
    ASSERT_GE(entries.size(), c.lastEntries.size());
    EXPECT_EQ(std::vector<std::string>(entries.end() - c.lastEntries.size(), entries.end()), c.lastEntries);
  }
}

TEST(ConfigReport, FlagGroups) {
  struct Case {
    std::string name;
    unsigned bodyLength;
    size_t offset;
    uint8_t value;
    std::string firstLabel;
    std::string bits;  // the group's rows in page order
  };
  // Worked bits: 0xA6 read from bit 7 gives 10100110 and 0x41 read from bit 0 gives 10000010.
  // Group E inverts the low nibble 0101 of 0xF5 to 1010, read from bit 3. Group D with body 63
  // stays zero because Bytes() emits only body bytes 0–62, so the set byte 63 never reaches the
  // parser.
  const Case cases[] = {
      {"A, bit 7 first", 14, 13, 0xA6, "^Wysw. czasu na TLED:", "10100110"},
      {"C full labels, bit 0 first", 62, 61, 0x03, "^Drzwi pol.:", "11000000"},
      {"C short labels", 63, 61, 0x80, "^Wymaganie klucza upraw.:", "0000001"},
      {"D after the VKT number", 64, 63, 0x41, "^Polaryzacja WEBASTO (agregat):", "10000010"},
      {"D unread at 63 shows zeros", 63, 63, 0xFF, "^Polaryzacja WEBASTO (agregat):", "00000000"},
      {"E inverted, bit 3 first", 77, 76, 0xF5, "^bCzasCNR / bLiniaKier:", "1010"},
      {"E all clear shows all set", 77, 76, 0x00, "^bCzasCNR / bLiniaKier:", "1111"},
      {"F, bit 0 first", 80, 79, 0x82, "^Nie Wysylaj OBRAZ:", "01000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigRecordMaker m;
    m.BodyLength(c.bodyLength).Byte(c.offset, c.value);
    const auto report = Build(m);
    const auto rows = BodyRows(report);
    const auto first = std::find_if(rows.begin(), rows.end(),
                                    [&](const Row& r) { return r.label == c.firstLabel; });
    // A missing label leaves first at end, which fails this bound for any non-empty group.
    ASSERT_LE(first + static_cast<long>(c.bits.size()), rows.end());
    std::string bits;
    for (auto it = first; it != first + static_cast<long>(c.bits.size()); ++it) bits += it->cell;
    EXPECT_EQ(bits, c.bits);
  }
}

TEST(ConfigReport, ShortLayoutPutsVktNumberBeforeGroupD) {
  ConfigRecordMaker m;
  m.BodyLength(70).Byte(62, 42);
  const auto rows = BodyRows(Build(m));
  ASSERT_GE(rows.size(), 9u);
  // The row ninth from the end is the VKT number, followed by the eight rows of group D.
  EXPECT_EQ(rows[rows.size() - 9].label, "Numer VKT:");
  EXPECT_EQ(rows[rows.size() - 9].cell, "42");
}

TEST(ConfigReport, ConcealedCode) {
  struct Case {
    std::string code;
    std::string alt;
  };
  // A code shows at most five characters and ends at a zero byte. It is reported as not available
  // only when three Y or three X are followed by QQ or by zeros; "YYY12", "ZZZQQ" and "YYXQQ" show
  // as they are. The text is escaped for the attribute and converted from Windows-1250.
  const Case cases[] = {
      {"AB12", "AB12"},
      {"ABCDEF", "ABCDE"},  // five characters at most
      {std::string("AB\0CD", 5), "AB"},
      {"YYYQQ", "Nie dostepne!!"},
      {"XXX\0\0", "Nie dostepne!!"},
      {std::string("YYY\0\0\0", 6), "Nie dostepne!!"},
      {"YYY12", "YYY12"},    // last two differ
      {"ZZZQQ", "ZZZQQ"},    // neither Y nor X
      {"YYXQQ", "YYXQQ"},
      {"a\"<'&", "a&quot;&lt;&#39;&amp;"},
      {"\xA3\xF3" "d\x9F", "Łódź"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ConfigRecordMaker m;
    // Body 41 (header 47) is enough to cover the code's bytes 35–40.
    m.BodyLength(41).Chars(0, "SN0000001");
    m.code = c.code;
    EXPECT_EQ(MapAlt(Build(m)), c.alt);
  }
}

// The key is worked out by hand here so that a change of the scrambler is caught, not mirrored.
TEST(ConfigReport, ConcealedCodeKeyFoldsTheFirstBodyBytes) {
  const auto seed = kReportScramblerSeed;
  struct Case {
    std::string name;
    uint8_t first;
    uint8_t key;
  };
  // With only the first body byte set, the key is the seed XORed with that byte: 0x11 gives seed ^
  // 0x11, and a first byte equal to the seed gives 0, which is replaced by the seed itself.
  const Case cases[] = {
      {"zero bytes keep the seed", 0x00, seed},
      {"bytes fold into the key", 0x11, static_cast<uint8_t>(seed ^ 0x11)},
      {"a zero key falls back to the seed", seed, seed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigRecordMaker m;
    m.BodyLength(80).Byte(0, c.first);
    const std::string clear = "Q7k2";
    for (size_t i = 0; i < clear.size(); ++i) {
      // Each clear character is stored XORed with the key, so the parser's XOR restores it.
      m.Byte(35 + i, static_cast<uint8_t>(clear[i] ^ c.key));
    }
    m.Byte(39, c.key);  // clear zero ends the code
    EXPECT_EQ(MapAlt(Build(m)), clear);
  }
}

TEST(ConfigReport, PageEscapesVehicleTextButValueLineKeepsIt) {
  ConfigRecordMaker m;
  m.BodyLength(80).Chars(0, "<b>&'\"").Chars(16, "<script>").Chars(62, "a&b");
  ConfigFileFacts facts = Facts();
  facts.source = "/depot/H&Z <x>/00001.bin";
  const auto report = Build(m, facts);
  const auto rows = BodyRows(report);
  EXPECT_EQ(rows[0].cell, "&lt;b&gt;&amp;&#39;&quot;");
  const auto find = [&](std::string_view label) {
    return std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.label == label; })->cell;
  };
  EXPECT_EQ(find("Cyfry kasownika:"), "&lt;script&gt;");
  EXPECT_EQ(find("Nr rejestracyjny:"), "a&amp;b");
  // page[4] carries the source path, which is escaped just like vehicle text.
  EXPECT_NE(report.page[4].find("/depot/H&amp;Z &lt;x&gt;/00001.bin"), std::string::npos);
  const auto entries = Entries(report);
  // The value line keeps the raw bytes, with no HTML escaping.
  EXPECT_EQ(entries[0], "<b>&'\"");
  EXPECT_NE(std::find(entries.begin(), entries.end(), "<script>"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "a&b"), entries.end());
}

TEST(ConfigReport, DateTimeLeavesOutMidnight) {
  EXPECT_EQ(ReportDateTime(Moment(2024, 3, 5, 0, 0, 0)), "2024-03-05");
  // Only an exact midnight drops the time; two seconds past midnight prints in full.
  EXPECT_EQ(ReportDateTime(Moment(2024, 3, 5, 0, 0, 2)), "2024-03-05 00:00:02");
  EXPECT_EQ(ReportDateTime(Moment(1999, 12, 31, 23, 59, 58)), "1999-12-31 23:59:58");
}

TEST(ConfigRecord, FileMustHoldWhatTheHeaderPromises) {
  struct Case {
    uint16_t headerLength;
    size_t fileBytes;
    bool ok;
  };
  // The file must hold 6 + min(L, 80) bytes, where L is the header length minus 6 taken in 16
  // bits. So 300 needs only 86 bytes, while 0 wraps to 65530 and needs the full 86.
  const Case cases[] = {
      {16, 5, false},   // not even a header
      {16, 15, false},  // L = 10 needs 16
      {16, 16, true},
      {6, 6, true},     // L = 0
      {86, 85, false},
      {86, 86, true},
      {300, 86, true},  // at most 80 body bytes are read
      {0, 85, false},   // wrapped length needs the full 80
      {0, 86, true},
      {5, 86, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.headerLength) + " / " + std::to_string(c.fileBytes));
    ConfigRecordMaker m;
    m.headerLength = c.headerLength;
    std::string bytes = m.Bytes();
    // Extra bytes are padded with 0x55, so a passing case cannot rely on zeros beyond the header.
    bytes.resize(c.fileBytes, '\x55');
    const auto parsed = ParseConfigRecord(bytes);
    EXPECT_EQ(std::holds_alternative<ConfigRecord>(parsed), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(std::get<ConfigRecordError>(parsed).message.empty());
    }
  }
}

TEST(ConfigRecord, BytesPastTheBodyLengthStayZero) {
  // The header 0x0010 = 16 gives L = 10, so of the 80 bytes of 0x55 only body[0..9] are kept and
  // the rest stay zero.
  std::string bytes = {0x00, 0x07, 0x00, 0x00, 0x00, 0x10};  // report 7, L = 10
  bytes.append(80, '\x55');
  const auto record = std::get<ConfigRecord>(ParseConfigRecord(bytes));
  EXPECT_EQ(record.reportNumber, 7);
  EXPECT_EQ(record.bodyLength, 10);
  EXPECT_EQ(record.body[9], 0x55);
  EXPECT_EQ(record.body[10], 0);
  EXPECT_EQ(record.body[79], 0);
}

}  // namespace
}  // namespace vkt
