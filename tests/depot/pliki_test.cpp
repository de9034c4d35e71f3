/*
 * Drives TPliki over depot folders written by the fixture. For each kind and bank, a refresh picks
 * the highest number of the latest date, checks the file's header against its name, stages it
 * under temp/<port>, and logs new, missing and failing files. The resulting general, test and
 * group sets then decide which set a vehicle uses and whether a file is due for it. The
 * advertisement tests pass one vehicle through the refresh's per-vehicle hook to check how its
 * own, default and erased Rk files are assigned.
 */
#include <gtest/gtest.h>

#include "depot_fixture.h"
#include "vkt/core/texts.h"
#include "vkt/depot/pliki.h"

namespace vkt::test {
namespace {

const uint16_t kD = DateWord(2009, 3, 15);

class PlikiTest : public DepotTest {
 protected:
  // This is port 1 with the second flag set. A TPliki built with the flag unset, as port2 in
  // FileSetReport, writes no report.
  TPliki pliki{1, true, context};
  void Put(const std::string& folder, const std::string& name, const std::string& bytes) {
    WriteBytes(root / folder / name, bytes);
  }
};

TEST_F(PlikiTest, TheHighestNumberOfTheLatestDateIsCurrentAndStagedUnderItsSetName) {
  Put("RJ", "rj090315.011", DataFile(kD, 1));
  Put("RJ", "RJ090315.021", DataFile(kD, 2));
  // An older date loses even with number 99.
  Put("RJ", "RJ090314.991", DataFile(DateWord(2009, 3, 14), 99));
  Put("RJ", "RJ090316.012", DataFile(DateWord(2009, 3, 16), 1));  // bank 2
  EXPECT_TRUE(pliki.RefreshAll(false, true));
  EXPECT_EQ(pliki.General()[0], (sPlik{"RJ090315.021", kD, 2}));
  EXPECT_EQ(pliki.General()[1], (sPlik{"RJ090316.012", DateWord(2009, 3, 16), 1}));
  // General files go straight into temp/1/rj, with no set sub-folder.
  EXPECT_EQ(Bytes(root / "temp/1/rj/RJ090315.021"), DataFile(kD, 2));
  const LoggedLine* line = log.Find(": RJ090315.021");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->kind, 35);
  EXPECT_EQ(line->text, jezyk.Text(text::kGeneralFiles) + ":" + jezyk.Text(text::kNewFile) + " " +
                            jezyk.Text(text::kRj1) + ": RJ090315.021");

  log.Clear();
  EXPECT_FALSE(pliki.RefreshAll(false, true)) << "nothing changed";
  EXPECT_EQ(log.Count("RJ090315.021"), 0);
}

TEST_F(PlikiTest, AFileThatFailsItsCheckKeepsThePreviousEntry) {
  Put("Cl", "CL090315.011", DataFile(kD, 1));
  pliki.RefreshAll(false, false);
  ASSERT_EQ(pliki.General()[4].name, "CL090315.011");

  struct Case {
    std::string bytes;
    std::string expected;
  };
  std::string badSum = DataFile(kD, 2);
  // Raising the first byte by one must be reported with the raised byte as CRCFile and the
  // original byte as CRC, so the check reads the file's own value from byte 0.
  badSum[0] = static_cast<char>(badSum[0] + 1);
  // A header date one day later fails DATE, and a header number 3 under name number 2 fails GEN.
  // An empty file fails DATE.
  const Case cases[] = {
      {badSum, fmt::format("Error CRC: {} File:CL090315.021 - CRCFile: 0x{:02X} - CRC:0x{:02X}", jezyk.Text(text::kCl),
                           uint8_t(badSum[0]), uint8_t(badSum[0] - 1))},
      {DataFile(kD + 1, 2), ": Error DATE: " + jezyk.Text(text::kCl) + " CL090315.021"},
      {DataFile(kD, 3), ": Error GEN: " + jezyk.Text(text::kCl) + " CL090315.021"},
      {"", ": Error DATE: " + jezyk.Text(text::kCl) + " CL090315.021"},  // an empty file has no header
  };
  for (const Case& c : cases) {
    log.Clear();
    Put("Cl", "CL090315.021", c.bytes);
    EXPECT_FALSE(pliki.RefreshAll(false, true));
    EXPECT_EQ(pliki.General()[4].name, "CL090315.011") << c.expected;
    const LoggedLine* line = log.Find(c.expected);
    ASSERT_TRUE(line) << c.expected;
    EXPECT_EQ(line->kind, 11);
  }
}

TEST_F(PlikiTest, RemovingEveryFileEmptiesTheEntryAndSaysSoOnce) {
  Put("RJ", "RJ090315.011", DataFile(kD, 1));
  pliki.RefreshAll(false, false);
  fs::remove(root / "RJ/RJ090315.011");
  // Losing the last file counts as a change, so the first refresh returns true and empties the
  // entry. The second finds nothing new and must not log again.
  EXPECT_TRUE(pliki.RefreshAll(false, true));
  EXPECT_EQ(pliki.General()[0], sPlik{});
  EXPECT_FALSE(pliki.RefreshAll(false, true));
  const std::string removed =
      jezyk.Text(text::kGeneralFiles) + ":" + jezyk.Text(text::kNoFile) + " " + jezyk.Text(text::kRj1) + " !";
  EXPECT_EQ(log.Count(removed), 1);
  EXPECT_EQ(log.Find(removed)->kind, 43);
}

TEST_F(PlikiTest, AMissingSourceFolderIsLoggedAndCreated) {
  EXPECT_FALSE(pliki.RefreshAll(false, true));
  EXPECT_TRUE(fs::is_directory(root / "Firm"));
  EXPECT_TRUE(fs::is_directory(root / "Firm/Test"));
  EXPECT_TRUE(log.Find(jezyk.Text(text::kGeneralFiles) + ": Nie istnieje katalog: Firm"));
  EXPECT_TRUE(log.Find(jezyk.Text(text::kGeneralTestFiles) + "< CREATE FOLDER > :Firm/Test"));
}

TEST_F(PlikiTest, AnUnparsableOrUnreadableNewestNameIsNeverDue) {
  Put("Rk", "RK0903XY.011", "x");
  pliki.RefreshAll(false, false);
  EXPECT_EQ(pliki.General()[5], (sPlik{"RK0903XY.011", 0, 0}));
  sParamPojazdu v;
  EXPECT_TRUE(pliki.HasDueFile(5, v));
  // A file exists for slot 5, yet with version 0 it never counts as newer than what the vehicle
  // holds, not even an empty version.
  EXPECT_FALSE(pliki.DueFileNewer(5, v, sWersja{}, true));
}

TEST_F(PlikiTest, GroupAndTestSetsComeFromTheirOwnFolders) {
  config.FileGroup[2] = true;  // group 2
  Put("RJ", "RJ090315.011", DataFile(kD, 1));
  Put("RJ/Test", "RJ090316.011", DataFile(kD + 1, 1));
  Put("RJ/GROUP002", "RJ090317.011", DataFile(kD + 2, 1));
  Put("RJ/GROUP002/Test", "RJ090318.011", DataFile(kD + 3, 1));
  // Only groups flagged in FileGroup are read, so this folder is ignored.
  Put("RJ/GROUP003", "RJ090319.011", DataFile(kD + 4, 1));  // group 3 has no files of its own
  int betweenGroups = 0;
  pliki.RefreshAll(false, true, RefreshHooks{[&] { ++betweenGroups; }, {}});
  EXPECT_EQ(betweenGroups, 1);
  EXPECT_EQ(pliki.GeneralTest()[0].name, "RJ090316.011");
  // Group(1) is filled from GROUP002, so the index is the folder number minus one. Group(2) stays
  // empty because group 3 is not flagged.
  EXPECT_EQ(pliki.Group(1)[0].name, "RJ090317.011");
  EXPECT_EQ(pliki.GroupTest(1)[0].name, "RJ090318.011");
  EXPECT_EQ(pliki.Group(2)[0].name, "");
  EXPECT_EQ(pliki.Group(33)[0].name, "");
  EXPECT_EQ(pliki.GroupTest(-1)[0].name, "");
  EXPECT_TRUE(fs::exists(root / "temp/1/rj/GROUP002/Test/RJ090318.011"));
  EXPECT_TRUE(log.Find(jezyk.Text(text::kGroupFiles) + " / " + jezyk.Text(text::kTest) + ":2:"));

  sParamPojazdu v;
  v.group = 2;
  // Selectors 0 and 1 pick the general and test sets. Selectors 4 and 5 pick the group and group
  // test sets of vehicle group 2. Selectors 3 and 7 fall back to the general set.
  const std::pair<uint16_t, std::string> bySelector[] = {
      {0, "RJ090315.011"}, {1, "RJ090316.011"}, {4, "RJ090317.011"}, {5, "RJ090318.011"}, {3, "RJ090315.011"}, {7, "RJ090315.011"}};
  for (const auto& [typ, name] : bySelector) {
    v.type.typ = typ;
    EXPECT_EQ(pliki.SetOf(v)[0].name, name) << typ;
  }
  v.type.typ = 2;
  v.type.pliki[0] = sPlik{"RJ090401.011", DateWord(2009, 4, 1), 1};
  // Selector 2 uses the files carried in the vehicle's own type.
  EXPECT_EQ(pliki.SetOf(v)[0].name, "RJ090401.011");
  v.type.typ = 4;
  v.group = 40;  // outside the configured groups
  EXPECT_FALSE(pliki.HasDueFile(0, v));
}

TEST_F(PlikiTest, DueOnlyForNewerVersionsOfSupportedKinds) {
  Put("RJ", "RJ090315.021", DataFile(kD, 2));
  pliki.RefreshAll(false, false);
  sParamPojazdu v;
  struct Case {
    sWersja held;
    bool supported;
    bool due;
  };
  // The current file is version (kD, 2). A held version is due only when its date is earlier or,
  // on the same date, its number is lower. An unsupported kind is never due.
  const Case cases[] = {
      {{kD, 3}, true, false},  // no downgrade
      {{kD, 2}, true, false},
      {{kD, 1}, true, true},
      {{uint16_t(kD - 1), 9}, true, true},
      {{0, 0}, true, true},
      {{0, 0}, false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(pliki.DueFileNewer(0, v, c.held, c.supported), c.due) << c.held.number;
  EXPECT_FALSE(pliki.HasDueFile(1, v));
}

TEST_F(PlikiTest, FileSetReport) {
  Put("RJ", "RJ090315.021", DataFile(kD, 2));
  pliki.RefreshAll(false, false);
  log.Clear();
  pliki.FileSetReport();
  const auto& lines = log.All();
  ASSERT_GE(lines.size(), 30u);
  EXPECT_EQ(lines[0].kind, 32);
  // The first line carries the clock's time. Entry lines right-align the kind label to four
  // characters and show kNone for an empty slot.
  EXPECT_EQ(lines[0].text, "===================== 2024-05-15 10:00:00 ========================");
  EXPECT_EQ(lines[1].text, "===== " + jezyk.Text(text::kGeneralFiles) + " =====");
  EXPECT_EQ(lines[2].text, fmt::format("* {:>4} - RJ090315.021  ", jezyk.Text(text::kRj1)));
  EXPECT_EQ(lines[3].text, fmt::format("* {:>4} - ", jezyk.Text(text::kRj2)) + jezyk.Text(text::kNone));
  EXPECT_EQ(lines[lines.size() - 3].text, "/***********************************************************/");

  TPliki port2(2, false, context);
  log.Clear();
  port2.FileSetReport();
  EXPECT_TRUE(log.All().empty());
}

class AdvertisementRuleTest : public PlikiTest {
 protected:
  AdvertisementRuleTest() {
    v.seen = 1;
    v.PojNr = 123;
  }
  void Apply() {
    // Passes this one vehicle to the refresh through the second hook, which hands it to the
    // visitor that the refresh supplies.
    VehicleFiles files{v, stan, orders};
    pliki.RefreshAll(false, true, RefreshHooks{{}, [&](const auto& visit) { visit(files); }});
  }
  sParamPojazdu v;
  sStanPojazdu stan;
  sZlecenia orders{};
};

TEST_F(AdvertisementRuleTest, ANewerOwnFileIsAssignedAndForcesAWrite) {
  stan.heldKind5 = {DateWord(2009, 3, 1), 1};
  stan.assignedKind5 = {DateWord(2009, 3, 1), 1};
  Put("Rk/RK_POJ/123", "rk090315.011", "ad");
  Apply();
  EXPECT_EQ(stan.assignedKind5, (sWersja{kD, 1}));
  // The held version is cleared, while the assignment moves to the found file's version.
  EXPECT_EQ(stan.heldKind5, sWersja{});
  EXPECT_TRUE(fs::exists(root / "temp/1/rk/RK_POJ/123/RK090315.011"));
  EXPECT_TRUE(log.Find("Nowy plik: " + jezyk.Text(text::kRk) + "RK090315.011 dla pojazdu nr.:123"));

  v.seen = 0;  // unseen vehicles are left alone
  stan.assignedKind5 = {DateWord(2009, 3, 1), 1};
  Apply();
  EXPECT_EQ(stan.assignedKind5, (sWersja{DateWord(2009, 3, 1), 1}));
}

TEST_F(AdvertisementRuleTest, AnOlderOwnFileIsReportedAndReplacesTheAssignmentOnlyWithEraseOn) {
  const sWersja newer{DateWord(2009, 4, 1), 1};
  stan.heldKind5 = newer;
  stan.assignedKind5 = newer;
  Put("Rk/RK_POJ/123", "RK090315.011", "ad");
  Apply();
  EXPECT_EQ(stan.assignedKind5, newer);
  // The reported name is built from the assigned version, 2009-04-01 number 1, not from the older
  // file that was found.
  EXPECT_TRUE(log.Find("Brak aktualnego pliku " + jezyk.Text(text::kRk) + ":RK090401.011 dla pojazdu nr.:123"));
  config.EraseReklama = true;
  Apply();
  // With EraseReklama set, the older own file replaces the assignment and the held version is
  // cleared.
  EXPECT_EQ(stan.assignedKind5, (sWersja{kD, 1}));
  EXPECT_EQ(stan.heldKind5, sWersja{});
}

TEST_F(AdvertisementRuleTest, WithoutAnOwnFileTheVehicleFallsBackAndMayBeErased) {
  stan.heldKind5 = {kD, 1};
  stan.assignedKind5 = {kD, 1};
  config.EraseReklama = true;
  Apply();
  EXPECT_EQ(stan.assignedKind5, sWersja{});
  EXPECT_TRUE(log.Find(jezyk.Text(text::kRk) + " domyslne dla pojazdu nr.:123"));
  // No general advertisement either: erase what the vehicle holds.
  EXPECT_EQ(stan.heldKind5, sWersja{});
  EXPECT_EQ(stan.kind5ErasePending, 1);
  EXPECT_EQ(orders[zlecenie::kDeleteAll + 5], 1);
}

TEST_F(AdvertisementRuleTest, AGeneralAdvertisementMeansRewriteNotErase) {
  Put("Rk", "RK090310.011", "general");
  stan.heldKind5 = {kD, 1};
  stan.assignedKind5 = {kD, 1};
  config.EraseReklama = true;
  Apply();
  // A general Rk file exists, so the held version is cleared without an erase order.
  EXPECT_EQ(stan.heldKind5, sWersja{});
  EXPECT_EQ(stan.kind5ErasePending, 0);
  EXPECT_EQ(orders[zlecenie::kDeleteAll + 5], 0);
}

}  // namespace
}  // namespace vkt::test
