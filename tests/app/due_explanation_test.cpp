// "Why is this file due" on a table of cases: one case for every rule the group service and the
// work-order determination apply, each checked for the rule's verdict and for the final answer.
#include "vkt/app/due_explanation.h"

#include <functional>

#include "tests/fleet/fleet_fixture.h"
#include "vkt/fleet/grupa.h"
#include "vkt/fleet/kbx3000.h"
#include "vkt/link/vehicle_service_state.h"

namespace vkt::testing {
namespace {

using nlohmann::json;

constexpr uint16_t kMay1 = 0x30A1;  // 2024-05-01

// One row of the table: the kind whose explanation is read, the changes made on top of the
// fixture's baseline, the rule whose check must be listed for that kind, and the expected verdict,
// due flag, writes-now flag and a piece of the check's text.
struct Case {
  const char* name;
  int kind;
  // Gets the vehicle, settings, register context, file set and service state after the baseline is
  // built, so each case changes only what its rule looks at.
  std::function<void(TKBX3000&, TKonfiguracja&, RegisterContext&, sWszystkiePliki&, VehicleServiceState&)> setUp;
  const char* rule;    // the check that must be there
  bool passes;         // its verdict
  bool due;
  // A case may expect a kind to be due without being written now, as the service-mode, held-bank
  // and blocked cases do.
  bool writesNow;
  const char* words;   // part of its text
};

class DueExplanationTest : public FleetTest {
 protected:
  // A KBX-3000P in range of port 1, which owns it and programs files; the set has kinds 0 … 6.
  TKBX3000& Vehicle() {
    // Vehicle 0 of group 1. Vehicle() runs again for every case, so one case's changes to these
    // flags, to port 1's programming switch and to the files of kinds 0 to 6 are undone at the
    // next pass.
    TKBX3000& v = *register_->mGrupy[1]->Vehicle(0);
    v.Param().seen = 1;
    v.Param().inRange = 1;
    v.inRange[0] = 1;
    v.ownerPort = 1;
    config_.PortProgramuj[0] = true;
    // Every kind from 0 to 6 gets a file named F<kind>, dated kMay1, with number 2. Kinds 7 and 8,
    // read by the controller and device-list cases, get nothing here.
    for (int k = 0; k <= 6; ++k) set_[k] = {"F" + std::to_string(k), kMay1, 2};
    return v;
  }
  // Scans the kind's checks array for the given rule. It returns nullptr when the rule is absent,
  // which the test asserts against before reading the check.
  static const json* CheckOf(const json& kind, const std::string& rule) {
    for (const json& c : kind["checks"])
      if (c["rule"] == rule) return &c;
    return nullptr;
  }
  sWszystkiePliki set_{};
  // Kept from case to case. Only its hold flags for kinds 0 to 3 are cleared at each pass, and the
  // block test passes no state at all.
  VehicleServiceState state_;
};

// Orders the way the work-order determination leaves them for the vehicle.
void Ordered(TKBX3000& v, int kind) {
  // Sets both the write order and the differs flag, each array indexed by its base constant plus
  // the kind.
  v.Zlecenia()[zlecenie::kWrite + kind] = 1;
  v.Zlecenia()[zlecenie::kDiffers + kind] = 1;
}

TEST_F(DueExplanationTest, EveryRuleOnATableOfCases) {
  // In the version cases the set's file is no. 2 of kMay1. The current-version case gives the
  // vehicle that same date and number, so the check reports it not older and nothing is due.
  const Case cases[] = {
      {"older version", 4, [](auto& v, auto&, auto&, auto&, auto&) { Ordered(v, 4); }, "version", true, true, true,
       "2024-05-01 no. 2"},
      {"current version", 4, [](auto& v, auto&, auto&, auto&, auto&) { v.Konfig().kind4 = {kMay1, 2}; }, "version",
       false, false, false, "not older"},
      {"no file in the set", 3, [](auto&, auto&, auto&, auto& set, auto&) { set[3] = {}; }, "version", false, false,
       false, "has no file"},
      {"controller", 7, [](auto&, auto&, auto&, auto&, auto&) {}, "controller", false, false, false, "does not take"},
      {"advertisement assigned, older held", 5,
       [](auto& v, auto&, auto&, auto&, auto&) {
         v.Stan().assignedKind5 = {kMay1, 7};
         Ordered(v, 5);
       },
       "advertisement", true, true, true, "assigned to this vehicle"},
      {"advertisement assigned and held", 5,
       [](auto& v, auto&, auto&, auto&, auto&) {
         v.Stan().assignedKind5 = {kMay1, 7};
         v.Stan().heldKind5 = {kMay1, 7};
       },
       "advertisement", false, false, false, "already held"},
      {"device list", 8, [](auto& v, auto&, auto&, auto&, auto&) { v.mp3Word = 0x8000; }, "device list", false, false,
       false, "one by one"},
      {"service mode", 4, [](auto&, auto&, auto& reg, auto&, auto&) { reg.serviceMode = true; }, "write order", false,
       true, false, "service mode is on"},
      {"kind without automatic writes", 4,
       [](auto&, auto&, auto& reg, auto&, auto&) { reg.kinds[4].writeAutomatically = false; }, "write order", false,
       true, false, "operator's command"},
      {"KZT Norden", 2,
       [](auto& v, auto& cfg, auto&, auto&, auto&) {
         cfg.VktKztNorden = true;
         Ordered(v, 2);
       },
       "KZT Norden", false, true, false, "does not take"},
      {"bank: the empty bank goes first", 0,
       [](auto& v, auto&, auto&, auto&, auto&) {
         // Both banks are ordered. The two bank cases share this setup and differ only in the kind
         // read, so kind 0 is reported going first and kind 1 as waiting for the other bank.
         Ordered(v, 0);
         Ordered(v, 1);
         v.Konfig().kind1 = {0x3081, 1};
       },
       "bank", true, true, true, "goes first"},
      {"bank: the other bank goes first", 1,
       [](auto& v, auto&, auto&, auto&, auto&) {
         Ordered(v, 0);
         Ordered(v, 1);
         v.Konfig().kind1 = {0x3081, 1};
       },
       "bank", false, true, false, "other bank"},
      {"bank held for this pass", 2,
       [](auto& v, auto&, auto&, auto&, auto& s) {
         Ordered(v, 2);
         // Holding kind 2 in the service state keeps an ordered bank back for this pass: it is
         // due, yet not written now.
         s.hold[2] = 1;
       },
       "bank", false, true, false, "kept back"},
      {"NoProgRJ while a bank runs", 0,
       [](auto& v, auto& cfg, auto&, auto&, auto&) {
         cfg.NoProgRJ = true;
         v.Param().status |= status_bit::kRunsBank1;
         Ordered(v, 0);
       },
       "bank", false, true, false, "NoProgRJ"},
      {"blocked on its port", 4,
       [](auto& v, auto&, auto&, auto&, auto&) {
         Ordered(v, 4);
         v.blocked[0] = 1;
       },
       "range", false, true, false, "next visit"},
      {"port that does not program", 4,
       [](auto& v, auto& cfg, auto&, auto&, auto&) {
         Ordered(v, 4);
         cfg.PortProgramuj[0] = false;
       },
       "port", false, true, false, "does not program"},
      {"test set", 4,
       [](auto& v, auto&, auto&, auto&, auto&) {
         v.Param().type.typ = file_set::kTest;
         Ordered(v, 4);
       },
       "test set", true, true, true, "general test"},
      {"day type", 0, [](auto& v, auto&, auto&, auto&, auto&) { Ordered(v, 0); }, "day type", true, true, true,
       "day type from the timetable in force is 3"},
  };
  // Each case restarts the fixture and rebuilds the baseline vehicle before its own setup runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    TKBX3000& v = Vehicle();
    // Cleared here because state_ is a fixture member kept across cases, and the service-mode case
    // sets ctx_.serviceMode.
    state_.hold[0] = state_.hold[1] = state_.hold[2] = state_.hold[3] = 0;
    ctx_.serviceMode = false;
    c.setUp(v, config_, ctx_, set_, state_);
    // dayType 3 is the value the day-type case expects to see quoted in its text.
    const json answer =
        ExplainDue(v, DueFacts{.config = config_, .reg = ctx_, .set = set_, .state = &state_, .dayType = 3, .now = clock_.Now()});
    // c.kind indexes the kinds array directly, so the answer must hold an entry for every kind up
    // to 8.
    const json& kind = answer["kinds"][c.kind];
    const json* check = CheckOf(kind, c.rule);
    // ASSERT ends the case before a null check could be dereferenced. Each message dumps the
    // kind's JSON with a one-space indent.
    ASSERT_NE(check, nullptr) << kind.dump(1);
    EXPECT_EQ((*check)["passes"], c.passes) << kind.dump(1);
    EXPECT_NE((*check)["text"].get<std::string>().find(c.words), std::string::npos) << kind.dump(1);
    EXPECT_EQ(kind["due"], c.due) << kind.dump(1);
    EXPECT_EQ(kind["writesNow"], c.writesNow) << kind.dump(1);
    // Restore what the cases change in the shared settings.
    config_.VktKztNorden = config_.NoProgRJ = false;
    ctx_.kinds[4].writeAutomatically = true;
  }
}

// With no service state given, a block whose time is now must be reported with its end: 10:58 plus
// the five-minute block time gives 11:03.
TEST_F(DueExplanationTest, TheBlockNamesWhenItEnds) {
  Start();
  TKBX3000& v = Vehicle();
  v.blocked[0] = 1;
  v.blockTime[0] = clock_.Now();  // 10:58, block time 5 minutes
  const json answer = ExplainDue(v, DueFacts{.config = config_, .reg = ctx_, .set = set_, .state = nullptr, .dayType = 1, .now = clock_.Now()});
  // The answer must list exactly one port, and that port must show as not served.
  ASSERT_EQ(answer["ports"].size(), 1u);
  EXPECT_FALSE(answer["ports"][0]["served"].get<bool>());
  EXPECT_NE(answer["ports"][0]["text"].get<std::string>().find("ends about 2024-05-06 11:03"), std::string::npos)
      << answer["ports"].dump();
}

}  // namespace
}  // namespace vkt::testing
