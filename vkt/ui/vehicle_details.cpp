/*
 * Builds what the window shows about one vehicle: WriteDetails fills the information grid with
 * label and value pairs, and MakeVehicleHint builds the tooltip text and a longer status bar text
 * that adds the file kinds with pending writes. Both read the vehicle's parameter, configuration
 * and state records while holding the named lock kMutexRegisterUpdate. Every text field is cut at
 * its first control byte before it is shown.
 */
#include "vkt/ui/vehicle_details.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "common/named_mutex.h"
#include "common/text.h"
#include "vkt/core/texts.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt {

namespace {

// A text field up to its first zero or control byte: what may follow is binary, not text.
std::string Field(const char* field, size_t size) {
  // The cut is at the first byte below 0x20 or at 0x7F; with none, all size bytes are kept, so an
  // unterminated field still gives at most size characters. Example: "AB\0CD" with size 5 gives
  // "AB".
  return std::string(field, std::find_if(field, field + size, [](char c) {
                       return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                     }));
}

// Date word and time word joined by two blanks; no time without a date.
std::string Moment(uint16_t date, uint16_t time) {
  // A zero date still goes through DateWordText, and "-----" takes the time's place.
  return DateWordText(date) + "  " + (date ? TimeWordText(time) : std::string("-----"));
}

}  // namespace

std::string DetailsStampText(double stamp) {
  const std::tm t = StampToTm(stamp);
  return ShortDate(t) + "   " + LongTime(t);
}

void WriteDetails(const TKBX3000& v, const LanguageText& text, const std::array<std::string, 12>& kindNames, TInfo& info) {
  NamedLock registerLock(kMutexRegisterUpdate);  // the transmission threads book into the vehicle
  const sParamPojazdu& p = v.Param();
  const sKonfigPojazdu& k = v.Konfig();
  const sStanPojazdu& s = v.Stan();
  auto& c = info.cells;
  // Every row is blanked first, so a cell that no assignment below reaches shows nothing left from
  // an earlier vehicle.
  for (auto& row : c) row.fill("");
  c[0] = {text(text::kVehicle), std::to_string(p.PojNr), text(text::kController), Field(k.tekst2, sizeof k.tekst2)};
  c[1] = {text(text::kAddress), std::to_string(p.address), text(text::kGroup), std::to_string(p.group)};
  c[2] = {text(text::kConfiguration1), std::to_string(k.w18), text(text::kConfiguration2), std::to_string(k.w16)};
  c[3] = {text(text::kProgramVersion), Field(k.tekst1, sizeof k.tekst1), text(text::kIdentity),
          Field(s.vehicleText, sizeof s.vehicleText)};
  // Rows 4 to 15 take one file kind each (kind 0 in row 4, kind 11 in row 15): the held version as
  // date/number, then the moment the state records for its write.
  for (int kind = 0; kind < 12; ++kind) {
    const sWersja held = v.Held(kind);
    c[4 + kind] = {kindNames[kind] + ":", DateWordText(held.date) + "/" + std::to_string(held.number),
                   text(text::kWritten), Moment(s.written[kind].date, s.written[kind].time)};
  }
  c[16] = {text(text::kPort) + ": " + Field(s.portName, sizeof s.portName), Moment(s.checkDate, s.checkTime),
           text(text::kReport), std::to_string(k.reportFill) + "%"};
  c[17] = {text(text::kUpdated), DetailsStampText(s.stamp), "", ""};
  // Raised once per call, after every row is set.
  ++info.changes;
}

VehicleHint MakeVehicleHint(const TKBX3000& v, const LanguageText& text, const std::array<std::string, 12>& shortNames) {
  NamedLock registerLock(kMutexRegisterUpdate);  // the transmission threads book into the vehicle
  const sParamPojazdu& p = v.Param();
  const std::string controller = Field(v.Konfig().tekst1, sizeof v.Konfig().tekst1);
  VehicleHint hint;
  // The six-line form, with line and duty, is used only for a seen vehicle whose line is not
  // 0xFFFF; otherwise the hint stops after the controller.
  if (p.line != 0xFFFF && p.seen)
    hint.shortText =
        fmt::format(" {}    {:5} \n {} {:3} \n {} {:3} \n {} {} \n {} {:5} \n {} {:5}", text(text::kVehicleInHint),
                    p.PojNr, text(text::kAddress), p.address, text(text::kGroup), p.group, text(text::kController),
                    controller, text(text::kLine), p.line, text(text::kDuty), p.brigade);
  else
    hint.shortText =
        fmt::format(" {}    {:5} \n {} {:3} \n {} {:3} \n {} {}", text(text::kVehicleInHint), p.PojNr,
                    text(text::kAddress), p.address, text(text::kGroup), p.group, text(text::kController), controller);
  // The long text starts as the tooltip and only gains the pending-write names below.
  hint.longText = hint.shortText;
  const sZlecenia& orders = v.Zlecenia();
  bool first = true;
  for (int kind = 0; kind < 12; ++kind) {
    // A kind is listed only when both its write order and its differs order are set.
    if (!orders[zlecenie::kWrite + kind] || !orders[zlecenie::kDiffers + kind]) continue;
    // Kinds 8 and 9 also need bit 15 of mp3Word or moteWord.
    if (kind == 8 && !(v.mp3Word & 0x8000)) continue;
    if (kind == 9 && !(v.moteWord & 0x8000)) continue;
    // The kNotSupported text goes in once, before the first name. Example: kinds 2 and 5 qualify,
    // so the long text gains " <kNotSupported> <name 2> <name 5>".
    if (first) hint.longText += " " + text(text::kNotSupported);
    first = false;
    hint.longText += " " + shortNames[kind];
  }
  return hint;
}

}  // namespace vkt
