/*
 * Turns a parsed configuration record into an HTML page, kept as a list of lines, and into a value
 * line of semicolon-separated fields. PageBuilder appends to both parts of one ConfigReport.
 * BodyRows adds a field only when the body length reaches that field's threshold, so shorter
 * records give shorter pages and shorter value lines. EncodeConfigReport then converts both parts
 * from the UTF-8 built here into Windows-1250 lines.
 */
#include "binreport/config_report.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "binreport/html_text.h"
#include "common/report_scrambler.h"
#include "common/text.h"

namespace vkt {
namespace {

constexpr std::string_view kFontSize = "2";
constexpr std::string_view kSiteAddress = "http://www.vkt-depot.example";
constexpr std::string_view kSiteName = "www.vkt-depot.example";
constexpr std::string_view kMailLink = "mailto:autor@vkt-depot.example?subject=BinReport";

std::string Number(unsigned value) { return std::to_string(value); }

// Bytes shown as Windows-1250 characters; a zero byte is skipped, not an end.
std::string CharsText(const ConfigRecord& record, size_t offset, size_t width) {
  std::string bytes;
  for (size_t i = offset; i < offset + width; ++i) {
    if (record.Byte(i) != 0) bytes += static_cast<char>(record.Byte(i));
  }
  return Cp1250ToUtf8(bytes);
}

// Gives two uppercase digits without a prefix, so 0x3A becomes "3A"; only the page row adds "0x".
std::string HexByte(uint8_t value) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  return {digits[value >> 4], digits[value & 0x0F]};
}

// Zero shows as "25%"; any other value counts 50 m steps, so 4 gives "200[m]".
std::string StopZoneText(uint8_t value) {
  return value == 0 ? "25%" : Number(value * 50u) + "[m]";
}

struct FlagLabel {
  int bit;
  std::string_view label;
};

// The list order sets the order of the rows and value entries, so this group runs from bit 7 down.
constexpr std::array<FlagLabel, 8> kGroupA{{
    {7, "^Wysw. czasu na TLED:"},
    {6, "^Imieniny:"},
    {5, "^Komunikaty rozne/reklamy:"},
    {4, "^Przesiadki/NazwaKBX:"},
    {3, "^Strzalka na czolowej:"},
    {2, "^Strzalka na bocznej:"},
    {1, "^Wyświetlanie \"Reklama\":"},
    {0, "^Tryb 3000 rap. radiowe:"},
}};

// Used only for body lengths 63 to 70 (ShortLayout); other lengths use kGroupCFull.
constexpr std::array<FlagLabel, 8> kGroupCShort{{
    {0, "^Drzwi pol.:"},
    {1, "^Wymaganie klucza upraw.:"},
    {2, "^Wysw.info o klimat.:"},
    {3, "^Polaryzacja klimat.:"},
    {4, "^Polaryzacja WEBASTO (przycisk):"},
    {5, "^Polaryzacja RETARDER:"},
    {6, "^Polaryzacja NEUTRAL:"},
    {7, "^Polaryzacja SILNIK:"},
}};

constexpr std::array<FlagLabel, 8> kGroupCFull{{
    {0, "^Drzwi pol.:"},
    {1, "^Weryfikacja CRC klucza:"},
    {2, "^Nie blokowac raportu po przepel.:"},
    {3, "^Paliwo wprost:"},
    {4, "^Wyświetl opóźnienie:"},
    {5, "^MAZOVIA/LATIN:"},
    {6, "^Nie PnP MXV:"},
    {7, "^Rap. okres 02V:"},
}};

constexpr std::array<FlagLabel, 8> kGroupD{{
    {0, "^Polaryzacja WEBASTO (agregat):"},
    {1, "^Klimat. z MPOM (agregat):"},
    {2, "^WEBASTO z MPOM (agregat):"},
    {3, "^Klimat. z MPOM (przycisk):"},
    {4, "^WEBASTO z MPOM (przycisk):"},
    {5, "^RETARDER z MPOM:"},
    {6, "^NEUTRAL z MPOM:"},
    {7, "^SILNIK z MPOM:"},
}};

// Shown inverted: the controller stores these options as "disabled" bits.
constexpr std::array<FlagLabel, 4> kGroupE{{
    {3, "^bCzasCNR / bLiniaKier:"},
    {2, "^Lokalizacja GPS:"},
    {1, "^Klucz ID przy koncu pracy:"},
    {0, "^Obsluga IBIS:"},
}};

constexpr std::array<FlagLabel, 8> kGroupF{{
    {0, "^Nie Wysylaj OBRAZ:"},
    {1, "^Nie Wysylaj TrasaB:"},
    {2, "^Nie Wysylaj Kiero do 4W:"},
    {3, "^Weryfikacja CRC DALLAS:"},
    {4, "^1 przystanek GPS:"},
    {5, "^Nie Predkosc na ETL:"},
    {6, "^Nie Temper na ETL:"},
    {7, "^SLEEP MODE:"},
}};

// Writes page lines and value entries into one ConfigReport. Field adds one value entry per row,
// while Row alone adds none, so the value line holds only the fields written through Field, Flag,
// Flags or Entry.
class PageBuilder {
 public:
  explicit PageBuilder(ConfigReport& out) : out_(out) {}

  void Line(std::string line) { out_.page.push_back(std::move(line)); }

  // A row whose value is already page text; adds nothing to the value line.
  void Row(std::string_view label, std::string_view valueHtml) {
    Line(RowStart(label));
    Line("    <TD><FONT FACE=Courier SIZE=" + std::string(kFontSize) + "><B>" +
         std::string(valueHtml) + "</B></FONT></TD></TR>");
  }
  // Each entry is followed by ';', so a non-empty value line ends with ';'.
  void Entry(std::string_view text) {
    out_.values += text;
    out_.values += ';';
  }
  // A row whose value line entry is the same text as its cell.
  void Field(std::string_view label, const std::string& text) {
    // Only the cell is HTML-escaped; the value line gets the raw text.
    Row(label, EscapeHtml(text));
    Entry(text);
  }
  void Flag(std::string_view label, bool set) { Field(label, set ? "1" : "0"); }

  template <size_t N>
  void Flags(const std::array<FlagLabel, N>& group, uint8_t value, bool inverted = false) {
    // The bit test is XORed with inverted: kGroupE with byte 0x05 gives 1, 0, 1, 0 for bits 3 to
    // 0.
    for (const auto& flag : group) Flag(flag.label, (((value >> flag.bit) & 1) != 0) != inverted);
  }

 private:
  static std::string RowStart(std::string_view label) {
    return "<TR><TD WIDTH=300><FONT FACE=Courier SIZE=" + std::string(kFontSize) + ">" +
           std::string(label) + "</FONT></TD>";
  }
  ConfigReport& out_;
};

// The scrambling works on a copy, so the record stays untouched. Five code bytes at
// kConcealedCodeOffset are then checked: three equal bytes of 'X' or 'Y' followed by two equal
// bytes count as unset and show the fixed text.
std::string ConcealedCodeLine(const ConfigRecord& record) {
  std::array<uint8_t, kConcealedCodeEnd> bytes{};
  std::copy_n(record.body.begin(), kConcealedCodeEnd, bytes.begin());
  ScrambleConcealedCode(bytes);
  const auto* code = bytes.data() + kConcealedCodeOffset;
  const bool unset = code[1] == code[0] && code[1] == code[2] && code[3] == code[4] &&
                     (code[0] == 'Y' || code[0] == 'X');
  std::string text = "Nie dostepne!!";
  if (!unset) {
    std::string raw;
    // At most five bytes are taken, and the first zero ends them, unlike CharsText, which skips
    // zeros; the text becomes the ALT of the "mapa1" area that the top image uses as its map.
    for (size_t i = 0; i < 5 && code[i] != 0; ++i) raw += static_cast<char>(code[i]);
    text = EscapeHtml(Cp1250ToUtf8(raw));
  }
  return "<MAP NAME =\"mapa1\"> <AREA SHAPE=RECT COORDS=\"35, 5, 45, 15\" ALT=\"" + text +
         "\"> </MAP>";
}

// L is the header's body length, not the count of bytes read, and can reach 65535, but no offset
// here passes 79, so every read stays inside the 80-byte buffer.
void BodyRows(const ConfigRecord& r, PageBuilder& page) {
  const unsigned L = r.bodyLength;
  if (L >= 11) page.Field("Nr fabryczny KBX-3000P:", CharsText(r, 0, 9));
  if (L >= 13) page.Field("Nr pojazdu:", Number(r.Word(11)));
  if (L >= 14) page.Flags(kGroupA, r.Byte(13));
  if (L >= 15) page.Field("Liczba kasowników:", Number(r.Byte(14)));
  if (L >= 16) page.Field("Dl ramki tr. radiowej KB:", Number(r.Byte(15)));
  if (L >= 33) page.Field("Cyfry kasownika:", CharsText(r, 16, 17));
  if (L >= 34) page.Field("Czas wysw.\"Przystanek na zadanie\":", Number(r.Byte(33)));
  if (L >= 35) page.Field("Typ ETL:", Number(r.Byte(34)));
  if (L >= 36) page.Line(ConcealedCodeLine(r));
  if (L >= 42) page.Field("CRC cyfr:", Number(r.Byte(41)));
  if (L >= 44) page.Field("Wsp. drogi:", Number(r.Word(42)));
  if (L >= 45) page.Field("Adres transmisji modemowej:", Number(r.Byte(44)));
  if (L >= 46) page.Field("Czas oczekiwania VKT:", Number(r.Byte(45)));
  // Byte 47 holds two 3-bit volumes: 0x1D gives INT 5 and EXT 3, in one row but as two value
  // entries.
  if (L >= 48) {
    const std::string internal = Number(r.Byte(47) & 0x07);
    const std::string external = Number((r.Byte(47) >> 3) & 0x07);
    page.Row("Głośność \"gadacza\":", " INT:" + internal + " / EXT:" + external);
    page.Entry(internal);
    page.Entry(external);
  }
  if (L >= 50) page.Field("ID radio dyspozytora:", Number(r.Word(48)));
  if (L >= 52) page.Field("Nr zajezdni:", Number(r.Word(50)));
  if (L >= 54) page.Field("Max czas raportu radiowego:", Number(r.Word(52)));
  if (L >= 55) page.Field("Grupa transmisji modemowej:", Number(r.Byte(54)));
  // 0xA6 gives version 2, mode 1, period 2 and bit 7 set; the header row has an empty value and
  // adds no entry.
  if (L >= 56) {
    const uint8_t box = r.Byte(55);
    page.Row(" !!!!BBox!!!!", "");
    page.Field(" * WERSJA:", Number(box & 0x03));
    page.Field(" * TRYB ZAPISU:", Number((box >> 2) & 0x03));
    page.Field(" * OKRES ZAPISU:", Number((box >> 4) & 0x07));
    page.Field(" * ZAPIS GSP:", Number(box >> 7));
  }
  if (L >= 60) {
    std::string load;
    // Each of the four numbers is followed by a space, so the entry ends with a space.
    for (size_t i = 56; i < 60; ++i) load += Number(r.Byte(i)) + " ";
    page.Field("Współczynnik obciążenia:", load);
  }
  if (L >= 61) page.Field("Głośność mikrofonu:", Number(r.Byte(60)));
  if (L >= 62) page.Flags(r.ShortLayout() ? kGroupCShort : kGroupCFull, r.Byte(61));
  // The short-layout rows appear only for lengths 63 to 70, and the plate starts at 71, so bytes
  // 62 onward are shown one way or the other, never both.
  if (r.ShortLayout()) {
    page.Field("Numer VKT:", Number(r.Byte(62)));
    page.Flags(kGroupD, r.Byte(63));
  }
  if (L >= 71) page.Field("Nr rejestracyjny:", CharsText(r, 62, 8));
  if (L >= 72) page.Field("Współczynnik temperatury:", Number(r.Byte(71)));
  if (L >= 73) page.Field("Współczynnik oleju:", Number(r.Byte(72)));
  if (L >= 74) page.Field("Współczynnik paliwa:", Number(r.Byte(73)));
  if (L >= 75) page.Field("Wersja językowa:", Number(r.Byte(74)));
  if (L >= 76) page.Field("Liczba MXV-4:", Number(r.Byte(75)));
  if (L >= 77) page.Flags(kGroupE, r.Byte(76), /*inverted=*/true);
  // The page shows the zone escaped; the value line gets it plain.
  if (L >= 78) {
    const std::string zone = StopZoneText(r.Byte(77));
    page.Row("Strefa przystankowa:", EscapeHtml(zone));
    page.Entry(zone);
  }
  // The page shows "0x" before the hex digits, while the value line gets the digits alone.
  if (L >= 79) {
    const std::string hex = HexByte(r.Byte(78));
    page.Row("Maska KBX-3000T:", "0x" + hex);
    page.Entry(hex);
  }
  if (L >= 80) page.Flags(kGroupF, r.Byte(79));
}

}  // namespace

// Gives the date alone when the time is exactly 00:00:00, and the date with the time otherwise.
std::string ReportDateTime(const std::tm& t) {
  const bool midnight = t.tm_hour == 0 && t.tm_min == 0 && t.tm_sec == 0;
  return midnight ? ShortDate(t) : ShortDate(t) + " " + LongTime(t);
}

// The source, report number and file rows use Row, so the value line starts with the first body
// field; the page ends with an empty yellow table and a footer carrying the generation time.
ConfigReport BuildConfigReport(const ConfigRecord& record, const ConfigFileFacts& facts) {
  ConfigReport out;
  PageBuilder page(out);
  page.Line("<HTML><BODY BGCOLOR=#e1f0ff>");
  page.Line("<CENTER> <IMG SRC=\"top.gif\" USEMAP=\"#mapa1\" border=0 > </CENTER>");
  page.Line("<TABLE>");
  page.Row("Plik źródłowy:", EscapeHtml(facts.source));
  page.Row("Nr raportu:", Number(record.reportNumber));
  page.Row("Dane pliku:", "Rozmiar: " + std::to_string(facts.size) +
                              " B; Czas zapisu: " + ReportDateTime(facts.writeTime));
  BodyRows(record, page);
  page.Line("</TABLE><P>");
  page.Line("<H4><FONT FACE=Courier></FONT></H4>");
  page.Line("<TABLE BGCOLOR=#ffffbb BORDER=1 CELLSPACING=0 CELLPADDING=0>");
  page.Line("</TABLE><P><HR><FONT FACE=Courier SIZE=" + std::string(kFontSize) +
            " COLOR=#888888><CENTER><MARQUEE BEHAVIOR=\"alternate\" BGCOLOR=\"lime\" "
            "DIRECTION=\"left\" LOOP=\"0\" WIDTH=\"460\" SCROLLDELAY=\"100\" "
            "SCROLLAMOUNT=\"3\"><B>Plik wygenerowany  " +
            ReportDateTime(facts.generated) + "</B></MARQUEE></CENTER>");
  page.Line("<BR><CENTER><A HREF=\"" + std::string(kSiteAddress) + "\">" + std::string(kSiteName) +
            "</A>       <A HREF=\"" + std::string(kMailLink) +
            "\">Kontakt z autorem</A> SoftVer: 1.0.3.4</CENTER></BODY></HTML>");
  return out;
}

// The page lines and the single value line are encoded separately, with the value line wrapped as
// a one-element list.
ConfigReportFiles EncodeConfigReport(const ConfigReport& report) {
  return {ToCp1250Lines(report.page), ToCp1250Lines({report.values})};
}

}  // namespace vkt
