/*
 * Checks the fleet table's selection and query parsing against a synthetic register whose states
 * follow the row index modulo small numbers, so every expected count can be worked out by
 * arithmetic. SelectFleet is checked for filtered and searched totals and for the size of the
 * first page. It is then walked page by page under each sort column, in both directions, for
 * order, overlap and stable ties. ReadFleetQuery is checked on a full set of parameters and on one
 * bad value per key, each refused with the text "bad <key>".
 */
#include "vkt/app/fleet_table.h"

#include <gtest/gtest.h>

#include <set>

namespace vkt {
namespace {

// A register of 8,000 vehicles in 32 groups of 250, with a pattern of states that the cases below
// can count without running the query's own code.
std::vector<FleetRow> Register() {
  std::vector<FleetRow> rows;
  for (int g = 1; g <= 32; ++g)
    for (int a = 1; a <= 250; ++a) {
      // i is the row's index in the register, and every pattern below is taken from it.
      const int i = static_cast<int>(rows.size());
      FleetRow r;
      r.group = g;
      r.address = a;
      r.number = 1000 + i;  // 1000 … 8999
      // Three letters of its own (26³ > 8,000), no digits, and a mark of odd or even.
      r.identity = std::string("RG ") + char('A' + i / 676) + char('A' + i / 26 % 26) + char('A' + i % 26) + (i % 2 ? "-x" : "-Y");
      r.model = i % 3 ? "KBX-3000P" : "KBX-4000P";
      // 8,000 rows fall on 5,000 values, so sorting by last seen produces many ties for the tie
      // check below.
      r.lastSeen = static_cast<uint32_t>((i * 7919) % 5000);  // many ties, no order of its own
      r.inRange = i % 4 == 0;
      // Rows in range have i divisible by 4, so i % 8 is 0 or 4 and only ports 1 and 5 occur.
      r.port = r.inRange ? 1 + i % 8 : 0;
      r.alarm = i % 100 == 0;
      r.blocked = i % 50 == 0;
      r.filesDue = i % 5 == 0;
      r.reportWaiting = i % 10 == 0;
      // Values run from 0 to 100, which the three-digit sort key below covers.
      r.reportFill = i % 101;
      rows.push_back(r);
    }
  return rows;
}

// Page entries are indices into rows; this turns them into fleet numbers for a readable
// comparison.
std::vector<int> Numbers(const std::vector<FleetRow>& rows, const FleetSelection& s) {
  std::vector<int> out;
  for (size_t i : s.page) out.push_back(rows[i].number);
  return out;
}

TEST(FleetTable, SearchAndFiltersCountTheRightVehicles) {
  const std::vector<FleetRow> rows = Register();
  struct Case {
    const char* what;
    FleetQuery q;
    size_t total;
  };
  // In range is every 4th row (2,000), alarm every 100th (80), blocked every 50th (160), files due
  // every 5th (1,600), report waiting every 10th (800), and in range with files due every 20th
  // (400). Identities carry no digits, so number searches match numbers only.
  const Case cases[] = {
      {"everything", {}, 8000},
      {"a whole fleet number", {.search = "4321"}, 1},
      {"part of a number", {.search = "432"}, 10 + 8},  // 4320 … 4329 and 1432 … 8432
      {"identity, any case", {.search = "rg bcd-x"}, 1},
      {"part of identities", {.search = "-X"}, 4000},
      {"no such bus", {.search = "q7"}, 0},
      {"in range", {.inRange = true}, 2000},
      {"alarm", {.alarm = true}, 80},
      {"blocked", {.blocked = true}, 160},
      {"files due", {.filesDue = true}, 1600},
      {"report waiting", {.reportWaiting = true}, 800},
      {"filters together", {.inRange = true, .filesDue = true}, 400},
      {"search and filter", {.search = "100", .alarm = true}, 9},  // 1000, 1100, 2100 … 8100
  };
  for (const Case& c : cases) {
    const FleetSelection s = SelectFleet(rows, c.q);
    EXPECT_EQ(s.total, c.total) << c.what;
    // The first page holds the whole result, up to kDefaultLimit rows.
    EXPECT_EQ(s.page.size(), std::min<size_t>(c.total, FleetQuery::kDefaultLimit)) << c.what;
  }
  EXPECT_EQ(Numbers(rows, SelectFleet(rows, {.search = "4321"})), std::vector<int>{4321});
}

TEST(FleetTable, SortsEveryColumnBothWaysAndPagesWithoutOverlap) {
  const std::vector<FleetRow> rows = Register();
  // Builds a string whose plain comparison follows the column's order, with numbers zero-padded to
  // a fixed width. The group key is the same for every row, so under kGroup each pair goes to the
  // tie check, which then demands register order.
  const auto key = [](const FleetRow& r, FleetSort s) -> std::string {
    char buf[64];
    switch (s) {
      case FleetSort::kGroup: std::snprintf(buf, sizeof buf, "%03d", 0); break;
      case FleetSort::kNumber: std::snprintf(buf, sizeof buf, "%08d", r.number); break;
      case FleetSort::kIdentity: return r.identity;
      case FleetSort::kModel: return r.model;
      case FleetSort::kLastSeen: std::snprintf(buf, sizeof buf, "%010u", r.lastSeen); break;
      case FleetSort::kPort: std::snprintf(buf, sizeof buf, "%02d", r.port ? r.port : 99); break;
      case FleetSort::kReportFill: std::snprintf(buf, sizeof buf, "%03d", r.reportFill); break;
    }
    return buf;
  };
  for (FleetSort sort : {FleetSort::kGroup, FleetSort::kNumber, FleetSort::kIdentity, FleetSort::kModel,
                         FleetSort::kLastSeen, FleetSort::kPort, FleetSort::kReportFill})
    for (bool desc : {false, true}) {
      // Walk every page of 200 over the vehicles in range.
      std::vector<size_t> seen;
      // With pages of kMaxLimit rows, the 2,000 rows in range fill ten pages and the eleventh
      // comes back empty, which ends the walk. The total must stay 2,000 on every page.
      for (size_t offset = 0;; offset += FleetQuery::kMaxLimit) {
        const FleetSelection s = SelectFleet(rows, {.inRange = true, .sort = sort, .descending = desc, .offset = offset,
                                                    .limit = FleetQuery::kMaxLimit});
        ASSERT_EQ(s.total, 2000u);
        if (s.page.empty()) break;
        seen.insert(seen.end(), s.page.begin(), s.page.end());
      }
      ASSERT_EQ(seen.size(), 2000u) << static_cast<int>(sort);
      // The list size and the set size both being 2,000 show that no row came twice and none was
      // skipped.
      EXPECT_EQ(std::set<size_t>(seen.begin(), seen.end()).size(), 2000u) << "a row on two pages";
      for (size_t i = 1; i < seen.size(); ++i) {
        const FleetRow& a = rows[seen[i - 1]];
        const FleetRow& b = rows[seen[i]];
        const std::string ka = key(a, sort), kb = key(b, sort);
        if (ka != kb) {
          EXPECT_EQ(ka < kb, !desc) << static_cast<int>(sort) << " at " << i;
        } else {
          // Ties keep the register's order (reversed when descending), so pages are stable.
          EXPECT_EQ(std::tie(a.group, a.address) < std::tie(b.group, b.address), !desc) << static_cast<int>(sort) << " at " << i;
        }
      }
    }
}

TEST(FleetTable, ReadsTheQueryAndRefusesBadValues) {
  std::string error;
  const auto q = ReadFleetQuery({{"q", "12"}, {"in", "1"}, {"report", "1"}, {"sort", "lastSeen"}, {"desc", "1"},
                                 {"offset", "400"}, {"limit", "200"}},
                                error);
  ASSERT_TRUE(q) << error;
  EXPECT_EQ(q->search, "12");
  EXPECT_TRUE(q->inRange && q->reportWaiting && q->descending);
  EXPECT_FALSE(q->alarm || q->blocked || q->filesDue);
  EXPECT_EQ(q->sort, FleetSort::kLastSeen);
  EXPECT_EQ(q->offset, 400u);
  EXPECT_EQ(q->limit, 200u);

  // One bad value per key: a limit of 0 or 201 (200 is accepted above) or one that is not a
  // number, a negative offset, an unknown sort column, a filter flag written as yes instead of 1,
  // and a 33-character search.
  const ApiQuery bad[] = {{{"limit", "0"}}, {{"limit", "201"}}, {{"limit", "x"}}, {{"offset", "-1"}},
                          {{"sort", "colour"}}, {{"in", "yes"}}, {{"q", std::string(33, '1')}}};
  for (const ApiQuery& b : bad) {
    error.clear();
    EXPECT_FALSE(ReadFleetQuery(b, error)) << b.begin()->first << "=" << b.begin()->second;
    // The error names the key that was refused, as in "bad limit".
    EXPECT_EQ(error, "bad " + b.begin()->first);
  }
  // An offset past the end is an empty page, not an error.
  EXPECT_TRUE(SelectFleet(Register(), {.offset = 9000}).page.empty());
}

}  // namespace
}  // namespace vkt
