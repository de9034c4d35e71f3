/*
 * Turns the due decision for one vehicle into JSON an operator can read. ExplainDue first lists,
 * port by port, whether the vehicle is served there and, if not, why. Then for each file kind it
 * calls DecideKind and the write gates, recording every check as an object with rule, passes and
 * text built by Check. The per-kind writesNow flag combines the write order, KZT Norden, bank,
 * port, range and service mode checks. The facts it needs arrive together in one DueFacts:
 * settings, register, file set and the group service's state.
 */
#include "vkt/app/due_explanation.h"

#include <fmt/format.h>

#include "common/text.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/fleet/due_rules.h"
#include "vkt/app/api_text.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/fleet/register_context.h"
#include "vkt/link/vehicle_service_state.h"
#include "vkt/link/write_gates.h"

namespace vkt {
namespace {

using nlohmann::json;

json Check(const char* rule, bool passes, std::string text) {
  return {{"rule", rule}, {"passes", passes}, {"text", std::move(text)}};
}

// Formats the time as year-month-day hours:minutes in local time; tm counts years from 1900 and
// months from 0, hence the additions.
std::string LocalText(std::chrono::system_clock::time_point t) {
  const std::tm tm = LocalTime(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

// The due rule in words.
json RuleCheck(const KindDue& d, const std::string& setName) {
  // One case for each DueRule value; the advertisement check passes only when the vehicle holds an
  // older advertisement than the one assigned to it.
  switch (d.rule) {
    case DueRule::kUnsupported:
      return Check("controller", false, "the vehicle's controller does not take this kind of file");
    case DueRule::kAdvertAssigned:
      return Check("advertisement", d.due,
                   d.due ? "an advertisement is assigned to this vehicle (" + VersionText(d.target) +
                               ") and it holds an older one (" + VersionText(d.held) + ")"
                         : "the advertisement assigned to this vehicle (" + VersionText(d.target) +
                               ") is already held; the set's advertisement does not apply to it");
    case DueRule::kDeviceList:
      return Check("device list", false,
                   "MP3 and MOTE files are compared one by one when the device's list is read, not by version");
    case DueRule::kNoFileInSet:
      return Check("version", false, "the " + setName + " file set has no file of this kind");
    case DueRule::kHeldOlder:
      return Check("version", true, "the vehicle holds " + VersionText(d.held) + ", the " + setName + " file set has " +
                                        VersionText(d.target));
    case DueRule::kHeldCurrent:
      return Check("version", false, "the vehicle holds " + VersionText(d.held) + ", not older than the " + setName +
                                         " file set's " + VersionText(d.target));
  }
  // Reached only for a rule value that none of the cases name; it fails with empty text.
  return Check("version", false, "");
}

}  // namespace

std::string FileSetWords(uint16_t typeWord) {
  // Only the selector bits of the type word count; any selector other than the four named ones
  // reads as the general set.
  switch (typeWord & file_set::kSelectorMask) {
    case file_set::kTest: return "general test";
    case file_set::kOwn: return "own";
    case file_set::kGroup: return "group";
    case file_set::kGroupTest: return "group test";
    default: return "general";
  }
}

json ExplainDue(const TKBX3000& v, const DueFacts& f) {
  // Service mode is read once, so every check in this answer sees the same value.
  const bool service = f.reg.serviceMode.load();
  const sParamPojazdu& p = v.Param();
  const std::string setName = FileSetWords(p.type.typ);
  const uint16_t selector = p.type.typ & file_set::kSelectorMask;

  // Where the vehicle may be served at all.
  json serving = json::array();
  bool servedSomewhere = false;
  for (int port = 1; port <= kPortCount; ++port) {
    const ServeBar bar = ServeBarOn(v, port);
    // Ports where the vehicle is not in range are left out of the list entirely.
    if (bar == ServeBar::kNotInRange) continue;
    std::string text;
    switch (bar) {
      case ServeBar::kNone: text = "served on this port"; break;
      case ServeBar::kBlocked: {
        const auto since = v.blockTime[port - 1];
        // The block end is the block start rounded down to the minute plus BlockTime minutes: a
        // block from 10:17:42 with BlockTime 30 ends about 10:47.
        const auto until = std::chrono::floor<std::chrono::minutes>(since) + std::chrono::minutes(f.config.BlockTime);
        text = "blocked after failed transfers since " + LocalText(since) + "; the block ends about " + LocalText(until);
        break;
      }
      case ServeBar::kOtherOwner: text = "in range, but port " + std::to_string(v.ownerPort) + " serves it (shared air time)"; break;
      case ServeBar::kHeldBack: text = "held back after a failed operation until it answers a single query"; break;
      default: break;
    }
    // The vehicle counts as served somewhere as soon as one in-range port has no bar.
    servedSomewhere |= bar == ServeBar::kNone;
    serving.push_back({{"port", port}, {"served", bar == ServeBar::kNone}, {"text", text}});
  }
  // True when the group service marks the vehicle as served only in service mode while service
  // mode is off; a null state never holds the vehicle back.
  const bool onlyInService = f.state && f.state->serviceModeOnly.load() && !service;

  json kinds = json::array();
  for (int k = 0; k < kFileKinds; ++k) {
    const KindDue d = DecideKind(v, k, f.set, service, f.reg.kinds[k].writeAutomatically);
    json checks = json::array();
    checks.push_back(RuleCheck(d, setName));
    // Kind 5 also reports the erasure of the advertisement, and an erase alone makes the kind show
    // as due in the output.
    if (k == 5 && d.erase)
      checks.push_back(Check("advertisement", true, "the vehicle's advertisement is to be erased"));
    const sZlecenia& z = v.Zlecenia();
    const bool ordered = z[zlecenie::kWrite + k] != 0;
    // writes starts from the work order, and each gate below can only clear it.
    bool writes = ordered;
    if (d.due && !ordered)
      checks.push_back(Check("write order", false,
                             service ? "service mode is on: the operator starts the write"
                                     : "this kind is written only on the operator's command"));
    if (ordered) {
      // With the KZT Norden setting off, every kind passes; with it on, KztNordenTakes decides by
      // kind and the controller family.
      const bool kzt = !f.config.VktKztNorden || KztNordenTakes(k, v.Konfig().family53);
      if (!kzt) checks.push_back(Check("KZT Norden", false, "the KZT Norden application does not take this kind"));
      writes &= kzt;
      if (k < 4) {
        // Kinds 0 to 3 form two bank pairs, 0 with 1 and 2 with 3; a is the first kind of the
        // pair, so kind 3 reads hold entries 2 and 3.
        const int a = k < 2 ? 0 : 2;
        bool hold[2] = {false, false};
        if (f.state) hold[0] = f.state->hold[a] != 0, hold[1] = f.state->hold[a + 1] != 0;
        const int chosen = ChooseBankOf(v, hold, a, f.config.NoProgRJ, service);
        // Only the bank that ChooseBankOf picks is written in this pass; a negative choice fails
        // both banks of the pair.
        const bool first = chosen == k;
        std::string text;
        if (chosen < 0 && f.config.NoProgRJ && (p.status & status_bit::kBanks))
          text = "the vehicle reports it runs a timetable bank and timetables are not written while it does (NoProgRJ)";
        else if (chosen < 0)
          text = "this bank is kept back in this pass after a failed write";
        else if (first)
          text = "this bank of the pair goes first";
        else
          text = "the other bank of the pair goes first";
        checks.push_back(Check("bank", first, text));
        writes &= first;
      }
      // The kind goes out only over a port that serves the vehicle and programs this kind under
      // its automatic write setting and the service mode.
      bool anyPort = false;
      for (int port = 1; port <= kPortCount; ++port)
        anyPort |= ServeBarOn(v, port) == ServeBar::kNone &&
                   PortWritesKind(f.reg.kinds[k].writeAutomatically, f.config.PortProgramuj[port - 1], service);
      if (servedSomewhere && !anyPort)
        checks.push_back(Check("port", false, "the port that serves the vehicle does not program files"));
      // When no port serves the vehicle the port gate is not applied here; the range check and the
      // writesNow condition cover that case.
      writes &= !servedSomewhere || anyPort;
    }
    if (ordered && !servedSomewhere)
      checks.push_back(Check("range", false, "the vehicle is not served on any port now; the file goes on its next visit"));
    if (ordered && onlyInService)
      checks.push_back(Check("service mode", false, "this vehicle is served only in service mode"));
    if (selector == file_set::kTest || selector == file_set::kGroupTest)
      checks.push_back(Check("test set", true, "the vehicle is assigned to the " + setName + " file set"));
    // Kinds 0 and 1 carry today's day type as an informational check that always passes.
    if (k <= 1)
      checks.push_back(Check("day type", true, "today's day type from the timetable in force is " + std::to_string(f.dayType)));
    // due is true for an erase as well; writesNow also needs the vehicle served somewhere and not
    // limited to service mode.
    kinds.push_back({{"kind", k},
                     {"name", f.reg.kinds[k].shortName},
                     {"due", d.due || d.erase},
                     {"ordered", ordered},
                     {"writesNow", writes && servedSomewhere && !onlyInService},
                     {"held", VersionText(d.held)},
                     {"target", VersionText(d.target)},
                     {"checks", checks}});
  }
  return {{"group", p.group},
          {"address", p.address},
          {"number", p.PojNr},
          {"fileSet", setName},
          {"serviceMode", service},
          {"dayType", f.dayType},
          {"ports", serving},
          {"kinds", kinds}};
}

}  // namespace vkt
