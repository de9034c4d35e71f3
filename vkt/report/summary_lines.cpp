/*
 * Formats the report summary's lines. SummaryHeader gives the lines every list starts with: the
 * six names, a generation line with the date, time and the general set's file names, an empty line
 * and the column headings. BuildVehicleLine formats one vehicle's semicolon-separated line from
 * its parameters, configuration, state and held versions. It also derives, from the write orders
 * and the last stamp, whether the vehicle belongs in the invalid-file and late-report lists.
 */
#include "vkt/report/summary_lines.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "common/text.h"
#include "vkt/core/texts.h"
#include "vkt/depot/file_kinds.h"

namespace vkt {

namespace {

// Column headings, in column order.
constexpr int kColumnTexts[] = {text::kNumberColumn, text::kVehicle, text::kController, text::kIdentity,
    text::kProgramVersion, text::kConfiguration1, text::kGroup, text::kAddress, text::kType, text::kAllGroups,
    text::kReport, text::kVehicleNumberChanged, text::kRj1, text::kRj2, text::kTr1, text::kTr2, text::kCl, text::kRk,
    text::kLd, text::kBmp};
// The kinds whose held version has a column, in column order (the MOTE list has none).
constexpr int kHeldKinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11};
// The write-order indices checked for the invalid-file list; order 7 is not among them.
constexpr int kInvalidFileOrders[] = {0, 1, 2, 3, 4, 5, 6, 8};

// Reads a fixed char array that may lack a terminating NUL. strnlen stops at N, so a full
// 8-character array yields all 8 characters.
template <size_t N>
std::string CharsText(const char (&chars)[N]) {
  return Cp1250ToUtf8(std::string_view(chars, strnlen(chars, N)));
}

}  // namespace

std::vector<std::string> SummaryHeader(const std::string (&names)[6], std::chrono::system_clock::time_point now,
                                       const sWszystkiePliki& general, const TextOf& text) {
  std::vector<std::string> lines;
  for (const std::string& name : names) lines.push_back(";;;" + name);
  std::string state = ";;;Generacja:;" + ShortDate(now) + "; " + LongTime(now) + "; ; ; ; ;STAN VKT:;";
  // An empty file name is shown as a row of dashes so that each entry keeps its column.
  for (const sPlik& file : general) state += file.name.empty() ? " - - - - - - ; " : file.name + " ; ";
  lines.push_back(std::move(state));
  lines.emplace_back();
  std::string columns;
  for (int n : kColumnTexts) columns += text(n) + " ;     ";
  lines.push_back(std::move(columns));
  return lines;
}

std::string FileSetName(uint16_t typeWord) {
  // Only the bits in kSelectorMask choose the name; any other value gives "UNKNOW".
  switch (typeWord & file_set::kSelectorMask) {
    case file_set::kGeneral: return "File-normal";
    case file_set::kTest: return "File-normal-test";
    case file_set::kOwn: return "File-vehicle";
    case file_set::kGroup: return "File-group";
    case file_set::kGroupTest: return "File-group-test";
    default: return "UNKNOW";
  }
}

std::string StampText(double stamp) {
  const std::tm t = StampToTm(stamp);
  return ShortDate(t) + "    " + LongTime(t);
}

VehicleLine BuildVehicleLine(int running, SummaryVehicle v, double nowStamp, int minHourGetRaport) {
  VehicleLine line;
  std::string& s = line.text;
  s = fmt::format("{:4d};       {:5d} ; {} ; ", running, v.param.PojNr, CharsText(v.konfig.tekst2));
  s += CharsText(v.stan.vehicleText) + ";  ";
  s += CharsText(v.konfig.tekst1) + " ; ";
  s += fmt::format("      {:5d} ;  {:5d} ; {:5d} ; {};", v.konfig.w18, v.group, v.param.address,
                   FileSetName(v.param.type.typ));
  // A zero check date means no check is recorded, and dashes take its place.
  if (v.stan.checkDate == 0)
    s += "--------    ----- ; ";
  else
    s += DateWordText(v.stan.checkDate) + "    " + TimeWordText(v.stan.checkTime) + " ; ";
  s += StampText(v.stan.stamp) + " ; ";
  // The stamp is printed once and then cleared in the vehicle's state through the reference. The
  // next summary shows an empty column until a new stamp is set.
  if (v.stan.numberChanged != 0) {
    s += StampText(v.stan.numberChanged) + " ; ";
    v.stan.numberChanged = 0;
  } else {
    s += " ; ";
  }
  for (int kind : kHeldKinds) {
    const sWersja held = HeldVersion(v.konfig, v.stan, kind);
    s += ToUpperAscii(FileNameForVersion(kind, held.date, held.number));
    // Every version column ends with " ;" except the MP3 kind's, which ends with ";" alone.
    s += kind == file_kind::kMp3 ? ";" : " ;";
  }
  for (int order : kInvalidFileOrders)
    if (v.zlecenia[order]) line.invalidFile = true;
  // minHourGetRaport is in hours and stamps are in days, hence the division by 24. With 48, a
  // report older than 2.0 days is late; 0 turns the check off.
  line.lateReport = minHourGetRaport != 0 && nowStamp - v.stan.stamp > minHourGetRaport / 24.0;
  return line;
}

}  // namespace vkt
