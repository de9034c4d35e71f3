/*
 * Tests TGrupa and FleetRegister on the FleetTest depot. It covers building groups from the
 * settings, saving each group to Data/GR<number>.bin and reloading it, and coping with damaged or
 * unwritable files. It also covers adding vehicles by address with tile placement, the IrDA
 * vehicle at position 0, controller-family checks, and the orders raised when a configuration or
 * an order set arrives. Vehicles reached through mGrupy belong to the current register, so each
 * Start builds new objects from whatever Data holds.
 */
#include "vkt/fleet/grupa.h"

#include <fstream>

#include "common/named_mutex.h"
#include "common/text.h"
#include "tests/fleet/fleet_fixture.h"
#include "vkt/fleet/vehicle_file.h"

namespace vkt::testing {
namespace {

class GrupaTest : public FleetTest {};

TEST_F(GrupaTest, SaveAndReloadKeepEveryBlockAndResetTheVolatileFields) {
  // FileGroup gives the group's vehicles the kGroup file-set bit, and slot 2 is address 3.
  config_.FileGroup[1] = true;
  FleetRegister& reg = Start();
  TGrupa& g = *reg.mGrupy[1];
  ASSERT_EQ(g.Count(), 5);
  TKBX3000& v = *g.Vehicle(2);
  EXPECT_EQ(v.Param().address, 3);
  EXPECT_EQ(v.Param().group, 3);
  EXPECT_EQ(v.Param().type.typ, file_set::kGroup);

  // The fields set here are split by the reload below into those that survive and those that come
  // back reset.
  v.Param().PojNr = 1234;
  v.Param().inRange = 1;
  v.Param().aux = 77;
  v.Param().seen = 1;
  v.Param().type.typ = file_set::kOwn | file_set::kGroup;
  v.Param().type.pliki[4] = {"CL240101.011", 0x3021, 1};
  v.Konfig().kind0 = {0, 5};  // a number without a date is dropped on load
  v.Konfig().b11 = 9;
  v.Konfig().kind2 = {0x3021, 4};
  v.Zlecenia()[zlecenie::kBlackBox1] = 1;
  v.Zlecenia()[zlecenie::kReadConfig] = 1;
  v.Stan().mp3CheckTime = 100;
  v.Stan().written[11] = {0x3021, 500};
  v.mp3Word = 0x8000;
  // One file is written per group number, and the save returns 0 here.
  EXPECT_EQ(reg.ZapiszWszystkie(), 0);
  EXPECT_TRUE(std::filesystem::exists(depot_ / "Data" / "GR3.bin"));
  EXPECT_TRUE(std::filesystem::exists(depot_ / "Data" / "GR4.bin"));

  // Without FileGroup, the reloaded type keeps kOwn but loses kGroup. inRange, aux, b11, the
  // black-box order and mp3CheckTime return to zero. The number, seen, the files, the read-config
  // order, the written moments and mp3Word survive.
  config_.FileGroup[1] = false;
  FleetRegister& again = Start();
  const TKBX3000& w = *again.mGrupy[1]->Vehicle(2);
  EXPECT_EQ(w.Param().PojNr, 1234);
  EXPECT_EQ(w.Param().inRange, 0);
  EXPECT_EQ(w.Param().aux, 0);
  EXPECT_EQ(w.Param().seen, 1);
  EXPECT_EQ(w.Param().type.typ, file_set::kOwn);
  EXPECT_EQ(w.Param().type.pliki[4], (sPlik{"CL240101.011", 0x3021, 1}));
  EXPECT_EQ(w.Konfig().kind0.number, 0);
  EXPECT_EQ(w.Konfig().b11, 0);
  EXPECT_EQ(w.Konfig().kind2, (sWersja{0x3021, 4}));
  EXPECT_EQ(w.Zlecenia()[zlecenie::kBlackBox1], 0);
  EXPECT_EQ(w.Zlecenia()[zlecenie::kReadConfig], 1);
  EXPECT_EQ(w.Stan().mp3CheckTime, 0);
  EXPECT_EQ(w.Stan().written[11], (sStanPojazdu::Chwila{0x3021, 500}));
  EXPECT_EQ(w.mp3Word, 0x8000);
}

TEST_F(GrupaTest, MissingDataFolderGivesEmptyVehicles) {
  // There is no Data folder, so each group-4 vehicle holds only its group, its address and the
  // kGroup bit. Without IrDA, position 0 stays empty with group number 0.
  config_.FileGroup[2] = true;
  FleetRegister& reg = Start();
  const TKBX3000& v = *reg.mGrupy[2]->Vehicle(3);
  sParamPojazdu expected;
  expected.group = 4;
  expected.address = 4;
  expected.type.typ = file_set::kGroup;
  EXPECT_EQ(v.Param(), expected);
  EXPECT_EQ(v.Konfig(), sKonfigPojazdu{});
  EXPECT_EQ(reg.mGrupy[2]->Count(), 4);
  EXPECT_EQ(reg.mGrupy[0]->Count(), 0);
  EXPECT_EQ(reg.mGrupy[0]->groupNumber, 0);
}

TEST_F(GrupaTest, DamagedFileLoadsWhatItCanAndIsLogged) {
  std::filesystem::create_directories(depot_ / "Data");
  std::vector<sDanePojazdu> stored(5);
  stored[0].record.PojNr = 501;
  // The five-vehicle file is cut by 500 bytes. The first record still loads, the group keeps its
  // five vehicles from the settings, and the damage is logged.
  std::string bytes = WriteVehicleFile(stored);
  bytes.resize(bytes.size() - 500);
  ASSERT_TRUE(WriteFileAtomic(depot_ / "Data" / "GR3.bin", bytes));
  FleetRegister& reg = Start();
  EXPECT_EQ(reg.mGrupy[1]->Vehicle(0)->Param().PojNr, 501);
  EXPECT_EQ(reg.mGrupy[1]->Count(), 5);
  EXPECT_TRUE(log_.Contains("GR3.bin uszkodzony"));
}

TEST_F(GrupaTest, FailedSaveKeepsTheOldFileAndSaysWhichFile) {
  FleetRegister& reg = Start();
  reg.mGrupy[1]->Vehicle(0)->Param().PojNr = 1;
  ASSERT_EQ(reg.ZapiszWszystkie(), 0);
  const auto before = ReadFileBytes(depot_ / "Data" / "GR3.bin");
  // The temporary file cannot be created (root ignores read-only folders, not folders in the way).
  std::filesystem::create_directory(depot_ / "Data" / "GR3.bin.tmp");
  reg.mGrupy[1]->Vehicle(0)->Param().PojNr = 2;
  // The save reports 2, leaves GR3.bin exactly as before, and logs the full path with kind 11.
  EXPECT_EQ(reg.ZapiszWszystkie(), 2);
  EXPECT_EQ(ReadFileBytes(depot_ / "Data" / "GR3.bin"), before);
  EXPECT_TRUE(log_.Contains("Brak dostępu do pliku: " + (depot_ / "Data" / "GR3.bin").string() + " !!!!"));
  EXPECT_EQ(log_.Kind("Brak dostępu do pliku"), 11);
}

TEST_F(GrupaTest, UncreatableDataFolderThrows) {
  FleetRegister& reg = Start();
  // A plain file named Data prevents the folder from being created.
  std::ofstream(depot_ / "Data") << "not a folder";
  EXPECT_THROW(
      {
        try {
          // The catch checks the message and rethrows, so EXPECT_THROW still sees the exception.
          reg.mGrupy[1]->ZapiszPojazdy(1);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Cannot create 'Data' directory.");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_TRUE(log_.Contains("Blad utworzenia katalogu Data!!!!"));
}

TEST_F(GrupaTest, PeriodicSaveOnlyWhenAGroupChanged) {
  FleetRegister& reg = Start();
  // Nothing has changed yet, so no file is written.
  EXPECT_EQ(reg.SaveIfChanged(), 0);
  EXPECT_FALSE(std::filesystem::exists(depot_ / "Data" / "GR3.bin"));
  sKonfigPojazdu k;
  // Accepting a configuration marks group 4 as changed. The next periodic save clears the flag
  // and, as asserted, also writes GR3.bin.
  reg.mGrupy[2]->PrzyjmijKonfiguracje(2, k);
  EXPECT_EQ(reg.mGrupy[2]->changed.load(), 1);
  EXPECT_EQ(reg.SaveIfChanged(), 0);
  EXPECT_EQ(reg.mGrupy[2]->changed.load(), 0);
  EXPECT_TRUE(std::filesystem::exists(depot_ / "Data" / "GR3.bin"));
}

TEST_F(GrupaTest, DodajPojazdAddsInAddressOrderAndUpdatesExisting) {
  // A standalone group 7 outside any register.
  TGrupa g(7, ctx_, depot_);
  sParamPojazdu r;
  r.group = 7;
  for (int a = 1; a <= 3; ++a) {
    r.address = uint8_t(a);
    g.DodajPojazd(r);
  }
  r.address = 2;
  r.PojNr = 42;
  // A repeated address updates the existing vehicle in place. That leaves three vehicles with slot
  // 1 numbered 42, and FindAddress(3) returns slot 2.
  g.DodajPojazd(r);
  EXPECT_EQ(g.Count(), 3);
  EXPECT_EQ(g.Vehicle(1)->Param().PojNr, 42);
  EXPECT_EQ(g.FindAddress(3), g.Vehicle(2));
  // Tiles: 172 × 41 in a 720 wide view give 4 columns; slot 5 sits at (176, 45).
  g.DodajPojazd([&] { sParamPojazdu x = r; x.address = 4; return x; }());
  g.DodajPojazd([&] { sParamPojazdu x = r; x.address = 5; return x; }());
  g.DodajPojazd([&] { sParamPojazdu x = r; x.address = 6; return x; }());
  // Slot 5 is row 1, column 1 of the four-column layout, and adding vehicles requests a repaint.
  EXPECT_EQ(g.Vehicle(5)->tileLeft, 176);
  EXPECT_EQ(g.Vehicle(5)->tileTop, 45);
  EXPECT_GT(ctx_.repaintRequests.load(), 0u);
}

TEST_F(GrupaTest, IrdaStartPutsOneVehicleIntoPositionZero) {
  // With IrDA on, position 0 holds one vehicle of group 1, address 1 and number 9999.
  config_.Irda = 1;
  FleetRegister& reg = Start();
  const TKBX3000* v = reg.mGrupy[0]->Vehicle(0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Param().group, 1);
  EXPECT_EQ(v->Param().address, 1);
  EXPECT_EQ(v->Param().PojNr, 9999);
  EXPECT_EQ(reg.mGrupy[0]->Count(), 1);
}

TEST_F(GrupaTest, InServiceMarkReachesTheAllGroupsObject) {
  config_.Irda = 1;
  // FirstGroup 1 puts group 1 at position 1 too, so the in-service mark set there also shows on
  // the position-0 vehicle.
  config_.FirstGroup = 1;
  FleetRegister& reg = Start();
  TKBX3000* own = reg.mGrupy[1]->Vehicle(0);
  own->SetInService(true);
  EXPECT_TRUE(reg.mGrupy[0]->Vehicle(0)->InService());
  own->SetInService(false);
  EXPECT_FALSE(reg.mGrupy[0]->Vehicle(0)->InService());
}

TEST_F(GrupaTest, TypSterownikaByFamily) {
  FleetRegister& reg = Start();
  TKBX3000& v = *reg.mGrupy[1]->Vehicle(0);
  struct Case {
    uint8_t family;
    const char* text;
    const char* model;
    std::vector<int> kinds;
  };
  // Family 0 is told apart by the firmware text: V8.0 gives the KBX-3000P with kinds 0–6, and V9.1
  // gives the KBX-3100P, which adds kind 7. Family 1 adds kinds 10 and 11, and family 3 supports
  // no kind.
  const Case cases[] = {
      {0, "V8.0", "KBX-3000P", {0, 1, 2, 3, 4, 5, 6}},
      {0, "V9.1", "KBX-3100P", {0, 1, 2, 3, 4, 5, 6, 7}},
      {1, "", "KBX-4000P", {0, 1, 2, 3, 4, 5, 6, 10, 11}},
      {0x06, "", "KBX-5000P", {0, 1, 2, 3, 4, 5, 6}},
      {3, "V9.1", "UNKNOW_KBX", {}},
  };
  for (const Case& c : cases) {
    sKonfigPojazdu k;
    k.family53 = c.family;
    SetFieldText(k.tekst1, c.text);
    v.UstawKonfiguracje(k);
    std::vector<int> supported;
    std::string model;
    for (int kind = 0; kind < kFileKinds; ++kind)
      if (v.TypSterownika(kind, &model)) supported.push_back(kind);
    // The model is read after the loop, so even a family with no supported kinds reports its name.
    v.TypSterownika(0, &model);
    EXPECT_EQ(model, c.model);
    EXPECT_EQ(supported, c.kinds) << c.model;
  }
  // Kinds 8 and 9 follow bit 0x8000 of mp3Word and moteWord rather than the family.
  v.mp3Word = 0x8000;
  EXPECT_TRUE(v.TypSterownika(8));
  EXPECT_FALSE(v.TypSterownika(9));
  v.moteWord = 0x8000;
  EXPECT_TRUE(v.TypSterownika(9));
}

TEST_F(GrupaTest, PrzyjmijKonfiguracjeRaisesOrdersForDueKinds) {
  FleetRegister& reg = Start();
  TGrupa& g = *reg.mGrupy[1];
  TKBX3000& v = *g.Vehicle(1);
  // The depot offers files for kinds 0, 2 and 7, and kind 2 is taken out of automatic writing.
  ctx_.fileSets.general[0] = {"RJ240501.021", 0x30A1, 2};
  ctx_.fileSets.general[2] = {"TR240501.011", 0x30A1, 1};
  ctx_.fileSets.general[7] = {"BMP240501.011", 0x30A1, 1};
  ctx_.kinds[2].writeAutomatically = false;
  v.Zlecenia()[zlecenie::kWrite + 4] = 1;
  v.Zlecenia()[zlecenie::kWrite + 6] = 1;
  sKonfigPojazdu k;
  SetFieldText(k.tekst1, "V9.1");
  k.kind0 = {0x30A1, 2};  // holds the due timetable already
  k.kind2 = {0x3001, 1};
  // Orders already set for kinds 4 and 6 are checked again: kind 4 has no file and is dropped,
  // while kind 6 is kept.
  g.PrzyjmijKonfiguracje(2, k);
  const sZlecenia& z = v.Zlecenia();
  EXPECT_EQ(v.configStored, 1);
  EXPECT_EQ(v.Konfig(), k);
  EXPECT_EQ(z[0], 0);
  EXPECT_EQ(z[17], 0);
  EXPECT_EQ(z[2], 0);   // not written automatically
  EXPECT_EQ(z[19], 1);
  EXPECT_EQ(z[4], 0);   // no file of the kind
  EXPECT_EQ(z[6], 1);   // advertisement, lines and bitmaps are left alone outside IrDA
  EXPECT_EQ(z[24], 0);

  ctx_.kinds[2].writeAutomatically = true;
  ctx_.serviceMode = true;
  // In service mode no write order is raised even after kind 2 becomes automatic. Leaving service
  // mode raises it.
  g.PrzyjmijKonfiguracje(2, k);
  EXPECT_EQ(v.Zlecenia()[2], 0);
  ctx_.serviceMode = false;
  g.PrzyjmijKonfiguracje(2, k);
  EXPECT_EQ(v.Zlecenia()[2], 1);
  g.PrzyjmijKonfiguracje(99, k);  // unknown address: nothing
}

TEST_F(GrupaTest, UstawZleceniaReportsADroppedReportDeletion) {
  FleetRegister& reg = Start();
  TKBX3000& v = *reg.mGrupy[1]->Vehicle(0);
  sZlecenia z{};
  z[zlecenie::kDeleteReport] = 1;
  // Setting a delete-report order logs nothing. Only dropping one is logged, together with the
  // caller's id.
  v.UstawZlecenia(1, z);
  EXPECT_FALSE(log_.Contains("Skasowanie RAP_Kasuj"));
  const unsigned repaints = ctx_.repaintRequests.load();
  v.UstawZlecenia(2, z);  // unchanged: nothing happens
  EXPECT_EQ(ctx_.repaintRequests.load(), repaints);
  z[zlecenie::kDeleteReport] = 0;
  v.UstawZlecenia(3, z);
  EXPECT_TRUE(log_.Contains("Skasowanie RAP_Kasuj przez:3"));
  // PobierzZlecenia returns the order set stored last.
  EXPECT_EQ(v.PobierzZlecenia(), z);
}

}  // namespace
}  // namespace vkt::testing
