/*
 * Checks how TKonfiguracja loads an INI file, brings its values into range and writes the file
 * back with a backup. The fixture writes test text as CP1250 with an atomic write, and a fresh
 * configuration is built for every read, so each check starts from Load on whatever file is
 * present at that moment. The tests cover defaults when no file exists, clamping of bad values, a
 * save-and-load round trip of every row in ConfigKeys, the Irda mode, copying in a backup that
 * carries another program version, a save that cannot open its file, and passwords kept only as
 * hashes in their own file.
 */
#include "vkt/core/konfiguracja.h"
#include "vkt/core/password_hash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <type_traits>
#include <variant>

#include "common/ini.h"
#include "common/text.h"
#include "tests/core/temp_folder.h"
#include "vkt/core/konfiguracja_keys.h"

namespace vkt {
namespace {

class KonfiguracjaTest : public ::testing::Test {
 protected:
  // Declared before ini_ so it is constructed first, because ini_ is built from dir_.path().
  TempFolder dir_;
  std::filesystem::path ini_ = dir_.path() / "vkt.ini";

  // Test text is written in UTF-8 and converted to CP1250, so Polish letters reach the file in the
  // encoding the loader turns back into "Łód" and "Zajezdnia Ł". ASSERT_TRUE inside a void helper
  // only returns from the helper, not from the test.
  void WriteIni(const std::string& text) { ASSERT_TRUE(WriteFileAtomic(ini_, Utf8ToCp1250(text))); }
  // Each call reads the file again into a new object. The default version is the one the Save
  // checks expect to find in VktVersion.
  TKonfiguracja Loaded(const std::string& version = "2.0.0.1") {
    TKonfiguracja k(ini_, version);
    k.Load();
    return k;
  }
};

// With no file, every field gets its default. Load alone must not create the file; only Save does.
TEST_F(KonfiguracjaTest, MissingFileGivesDefaultsAndFirstSaveCreatesFileAndBackup) {
  TKonfiguracja k = Loaded();
  EXPECT_EQ(k.FirstGroup, 1);
  EXPECT_EQ(k.GroupsCount, 2);
  EXPECT_EQ(k.Group[1], 5);
  EXPECT_EQ(k.Group[2], 5);
  EXPECT_EQ(k.VehicleCount, 10);
  EXPECT_EQ(k.IloscPortLCD, 4);
  EXPECT_EQ(k.PortCom[7], 8);
  EXPECT_EQ(k.PortName[2], "p-3");
  EXPECT_TRUE(k.PortProgramuj[0]);
  EXPECT_EQ(k.PortCntAnswerLocalizer[0], 6);
  EXPECT_EQ(k.Language, "pol");
  EXPECT_TRUE(k.VktKztNorden);
  // The default width is derived from the screen constant, 50 less than kScreenWidth.
  EXPECT_EQ(k.WindowWidth, TKonfiguracja::kScreenWidth - 50);
  EXPECT_EQ(k.SRap, "BBox/SRap");
  EXPECT_EQ(k.SRapTally, "BBox/Tally");
  EXPECT_EQ(k.SourcePath[3], "Taryfy");
  EXPECT_EQ(k.SourcePath[5], "Rk");
  EXPECT_EQ(k.SourcePath[6], "Ld");
  EXPECT_EQ(k.SourceMask[9], "TBL??????.??1");
  EXPECT_EQ(k.SourceMask[0], "");
  EXPECT_EQ(k.DivTimePort[0], (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(k.RaportCount, 1);
  // ResetTime is held in seconds: 3 * 3600 = 10800, which Save writes as "03:00:00".
  EXPECT_EQ(k.ResetTime, 3 * 3600);
  EXPECT_EQ(k.HOST, "127.0.0.1");
  EXPECT_EQ(k.MaxFrameBBox, 1500);
  // The serial number n maps to ttyS(n-1) by default: COM3 gives /dev/ttyS2 here and COM1 gives
  // /dev/ttyS0 after the save.
  EXPECT_EQ(k.ComDevice(3), "/dev/ttyS2");
  EXPECT_EQ(k.ConsolePort, 8088);
  EXPECT_EQ(k.SessionMinutes, 480);
  EXPECT_FALSE(k.LoopbackNeedsLogin);
  EXPECT_TRUE(k.ConsoleCertificate.empty() && k.ConsoleKey.empty() && k.ApiKeyHash.empty());
  EXPECT_TRUE(k.PortResetTimerEnabled);
  // The interval is in milliseconds: 30 * 60000 = 1800000.
  EXPECT_EQ(k.PortResetTimerInterval, 30 * 60000);
  EXPECT_EQ(k.LocationServerPort[0], 8090);
  EXPECT_EQ(k.LocationServerPort[1], 8089);
  EXPECT_FALSE(std::filesystem::exists(ini_));

  ASSERT_TRUE(k.Save());
  ASSERT_TRUE(std::filesystem::exists(ini_));
  // Right after the first save, the backup holds the same bytes as the INI file.
  EXPECT_EQ(ReadFileBytes(ini_), ReadFileBytes(k.BackupPath()));
  TIniFile ini(ini_);
  EXPECT_EQ(ini.ReadString("Main", "Port3Name", ""), "p-3");
  EXPECT_EQ(ini.ReadString("Main", "VktVersion", ""), "2.0.0.1");
  EXPECT_EQ(ini.ReadString("Reset", "Time", ""), "03:00:00");
  EXPECT_EQ(ini.ReadString("Serial", "COM1", ""), "/dev/ttyS0");
  // These keys are read but never written, even though their values exist in memory.
  EXPECT_FALSE(ini.ValueExists("RAPORT", "Count"));
  EXPECT_FALSE(ini.ValueExists("Main", "Name1vkt"));
  const std::string raw = *ReadFileBytes(ini_);
  // Sections are written with CRLF line ends.
  EXPECT_NE(raw.find("[Window]\r\n"), std::string::npos);
}

// One clamping case: the INI text to load, an accessor for the field under test, and the value
// expected after Load.
struct Normalised {
  const char* ini;
  std::function<int(const TKonfiguracja&)> field;
  int expected;
};

TEST_F(KonfiguracjaTest, ValuesAreBroughtIntoRange) {
  // Out-of-range values do not all behave alike. Some are clamped to the bound (GroupsCount 40
  // gives 32, MinProcentRap 51 gives 50). Others fall back to a default (IloscPortLCD 0 gives 8,
  // Port2CntAnswerLocalizer 7 gives 6, FFCount 2 gives 6, Reset Time 25:00 gives 3 h). In the last
  // case, VehicleCount is the sum of the three groups that start at FirstGroup 5: 1 + 0 + 7 = 8.
  const Normalised cases[] = {
      {"[Main]\nGroupsCount=0\n", [](auto& k) { return k.GroupsCount; }, 1},
      {"[Main]\nGroupsCount=40\n", [](auto& k) { return k.GroupsCount; }, 32},
      {"[Main]\nGroupsCount=31\n", [](auto& k) { return k.GroupsCount; }, 31},
      {"[Main]\nFirstGroup=0\n", [](auto& k) { return k.FirstGroup; }, 1},
      {"[Main]\nIloscPortLCD=0\n", [](auto& k) { return k.IloscPortLCD; }, 8},
      {"[Main]\nIloscPortLCD=9\n", [](auto& k) { return k.IloscPortLCD; }, 8},
      {"[Main]\nPort2CntAnswerLocalizer=0\n", [](auto& k) { return k.PortCntAnswerLocalizer[1]; }, 6},
      {"[Main]\nPort2CntAnswerLocalizer=7\n", [](auto& k) { return k.PortCntAnswerLocalizer[1]; }, 6},
      {"[Main]\nPort2CntAnswerLocalizer=3\n", [](auto& k) { return k.PortCntAnswerLocalizer[1]; }, 3},
      {"[Main]\nMinProcentRap=51\n", [](auto& k) { return k.MinProcentRap; }, 50},
      {"[Main]\nTimeSaveDataVehicle=61\n", [](auto& k) { return k.TimeSaveDataVehicle; }, 60},
      {"[Main]\nTimeSaveDataVehicle=0\n", [](auto& k) { return k.TimeSaveDataVehicle; }, 10},
      {"[Transmision]\nFFCount=2\n", [](auto& k) { return k.FFCount; }, 6},
      {"[Transmision]\nFFCount=21\n", [](auto& k) { return k.FFCount; }, 20},
      {"[Transmision]\nBlockTime=60\n", [](auto& k) { return k.BlockTime; }, 59},
      {"[Transmision]\nCountRepeatRead=4\n", [](auto& k) { return k.CountRepeatRead; }, 5},
      {"[Transmision]\nMinTimeBetweenGetConfig=600\n", [](auto& k) { return k.MinTimeBetweenGetConfig; }, 300},
      {"[Transmision]\nMinTimeBetweenGetMP3List=100000\n", [](auto& k) { return k.MinTimeBetweenGetMP3List; }, 0},
      {"[Transmision]\nMinTimeBetweenGetMOTEList=86400\n", [](auto& k) { return k.MinTimeBetweenGetMOTEList; }, 43200},
      {"[Transmision]\nPortResetCzas=0\n", [](auto& k) { return k.PortResetTimerEnabled ? 1 : 0; }, 0},
      {"[RAPORT]\nCount=0\n", [](auto& k) { return static_cast<int>(k.RaportTime.size()); }, 0},
      {"[RAPORT]\nCount=150\n", [](auto& k) { return static_cast<int>(k.RaportTime.size()); }, 100},
      {"[RAPORT]\nCount=-3\n", [](auto& k) { return static_cast<int>(k.RaportTime.size()); }, 0},
      {"[RAPORT]\nCount=2\nTime2=14:30\n", [](auto& k) { return k.RaportTime[1]; }, 14 * 3600 + 30 * 60},
      {"[Reset]\nTime=25:00\n", [](auto& k) { return k.ResetTime; }, 3 * 3600},
      {"[Vozi]\nPort=9000\n", [](auto& k) { return k.LocationServerPort[1]; }, 8999},
      {"[Main]\nGroupsCount=3\nFirstGroup=5\nGroup5=1\nGroup6=0\nGroup7=7\n", [](auto& k) { return k.VehicleCount; }, 8},
  };
  // Every case overwrites the same file. Streaming c.ini names the failing case in the report.
  for (const auto& c : cases) {
    WriteIni(c.ini);
    EXPECT_EQ(c.field(Loaded()), c.expected) << c.ini;
  }
}

// Port names are cut or space-padded to three characters, counted as characters, so "Łódź" becomes
// "Łód". List items lose their spaces. DivTimePort2 "1,2,3" loads as {"1","3"}. Backslashes become
// slashes and trailing separators are dropped, except on TestDir. The one RJ key fills both
// SourcePath[0] and [1]. COMx is ignored, so only COM3 is kept.
TEST_F(KonfiguracjaTest, PortNamesListsAndPaths) {
  WriteIni(
      "[Main]\nPort3Name=ABCDE\nPort4Name=X\nPort5Name=Łódź\nPort1Groups=1, 3,5\n"
      "[Transmision]\nDivTimePort2=1,2,3\n"
      "[Paths]\nLogi=D:\\Dane\\Logi\\\nRJ=rj//\nTestDir=Test/\n"
      "[Serial]\nCOM3=/dev/pts/7\nCOMx=junk\n");
  TKonfiguracja k = Loaded();
  EXPECT_EQ(k.PortName[2], "ABC");
  EXPECT_EQ(k.PortName[3], "X  ");
  EXPECT_EQ(k.PortName[4], "Łód");
  EXPECT_EQ(k.PortGroups[0], (std::vector<std::string>{"1", "3", "5"}));
  EXPECT_TRUE(k.PortGroups[1].empty());
  EXPECT_EQ(k.DivTimePort[1], (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(k.Logi, "D:/Dane/Logi");
  EXPECT_EQ(k.SourcePath[0], "rj");
  EXPECT_EQ(k.SourcePath[1], "rj");
  EXPECT_EQ(k.TestDir, "Test/");
  EXPECT_EQ(k.ComDevice(3), "/dev/pts/7");
  EXPECT_EQ(k.COM.size(), 1u);

  ASSERT_TRUE(k.Save());
  TIniFile ini(ini_);
  EXPECT_EQ(ini.ReadString("Main", "Port3Name", ""), "ABCDE");  // an existing name is left as written
  // The saved list is the loaded one, not the original text.
  EXPECT_EQ(ini.ReadString("Transmision", "DivTimePort2", ""), "1,3");
  EXPECT_EQ(ini.ReadString("Main", "Port1Groups", ""), "1,3,5");
}

// MinTimeBetweenGetConfig=600 comes back as 300 because Load clamps it. Kod_Zuzoduriro is written
// as loaded and changed in memory only afterwards. Group names, flags, the start value, the reset
// date and the master hash all survive the save and load.
TEST_F(KonfiguracjaTest, SaveThenLoadGivesTheSameValues) {
  WriteIni("[Transmision]\nMinTimeBetweenGetConfig=600\nKod_Zuzoduriro=5\n[Main]\nGroupsCount=3\nFirstGroup=4\n");
  TKonfiguracja k = Loaded();
  k.NameGroup[2] = "Zajezdnia Ł";
  k.FileGroup[3] = true;
  k.Start = 17;
  k.LastResetDate = std::chrono::year_month_day{std::chrono::year{2011}, std::chrono::February, std::chrono::day{9}};
  ASSERT_TRUE(k.Save());
  EXPECT_EQ(k.Kod_Zuzoduriro, 2);  // normalised only after the write
  // The file still holds the value before normalisation.
  EXPECT_EQ(TIniFile(ini_).ReadInteger("Transmision", "Kod_Zuzoduriro", 0), 5);

  TKonfiguracja again = Loaded();
  EXPECT_EQ(again.MinTimeBetweenGetConfig, 300);
  EXPECT_EQ(again.NameGroup[2], "Zajezdnia Ł");
  EXPECT_TRUE(again.FileGroup[3]);
  EXPECT_EQ(again.Start, 17);
  EXPECT_EQ(again.LastResetDate, k.LastResetDate);
  EXPECT_EQ(again.MasterPasswordHash, k.MasterPasswordHash);
  EXPECT_FALSE(again.MasterPasswordHash.empty());
}

// Gives the field a value of its type that differs from the one it holds and that the key's own
// normalisation keeps.
void SetOtherValue(TKonfiguracja& k, const ConfigKey& row, int i) {
  // row.field yields a variant of pointers into k, and the branch is chosen by the pointed-to
  // type.
  std::visit(
      [&](auto* f) {
        using F = std::remove_pointer_t<decltype(f)>;
        if constexpr (std::is_same_v<F, bool>) {
          *f = !*f;
        } else if constexpr (std::is_integral_v<F>) {
          // Tries +1, then -1, then +2, and keeps the first value the key's rule maps to itself,
          // so Load will not alter it. If none fits, the field keeps its value. The cast wraps
          // small unsigned types: a uint8_t at 255 plus 1 gives 0, which is then offered to the
          // rule.
          for (int delta : {1, -1, 2}) {
            const F v = static_cast<F>(*f + delta);
            if (!row.rule || row.rule(v) == v) {
              *f = v;
              break;
            }
          }
        } else if constexpr (std::is_same_v<F, std::string>) {
          *f = "Łódź" + *f;
        } else if constexpr (std::is_same_v<F, std::vector<std::string>>) {
          *f = {"7", "3"};
        } else if constexpr (std::is_same_v<F, std::chrono::year_month_day>) {
          *f = std::chrono::year_month_day{std::chrono::year{2011}, std::chrono::February, std::chrono::day{9}};
        } else {
          *f = {{3, "/dev/pts/9"}};
        }
      },
      row.field(k, i));
  // The row's after hook runs once the field is set, when the row has one.
  if (row.after) row.after(k, i);
}

// Version rows are compared with OwnVersion, since that is what Save writes in place of the field.
// Device rows check the /dev/pts/9 entry that SetOtherValue placed at COM3. Every other row
// compares the same field in both objects.
bool SameValue(const ConfigKey& row, TKonfiguracja& saved, TKonfiguracja& loaded, int i) {
  if (row.type == ConfigKey::Type::kVersion) return loaded.VktVersion == saved.OwnVersion();
  if (row.type == ConfigKey::Type::kDevices) return loaded.ComDevice(3) == "/dev/pts/9";
  // std::get uses the pointer type taken from the saved object, so both variants must hold the
  // same alternative; otherwise it throws std::bad_variant_access.
  return std::visit([&](auto* a) { return *a == *std::get<decltype(a)>(row.field(loaded, i)); }, row.field(saved, i));
}

// For each row, the file is reset to the default save and reloaded. A read-only row must not
// appear in the file unless a writable row shares its section and key. A writable row is changed,
// saved, reloaded and compared, index by index.
TEST_F(KonfiguracjaTest, EveryKeyKeepsItsValueThroughSaveAndLoad) {
  TKonfiguracja first = Loaded();
  ASSERT_TRUE(first.Save());
  const std::string base = *ReadFileBytes(ini_);
  // Section and key names are compared without regard to case, matching how the INI lookup is
  // expected to treat them.
  auto writtenByAnotherRow = [](const ConfigKey& row) {
    for (const ConfigKey& other : ConfigKeys())
      if (!other.Has(ConfigKey::kReadOnly) && EqualsNoCase(other.section, row.section) &&
          EqualsNoCase(other.key, row.key))
        return true;
    return false;
  };
  for (const ConfigKey& row : ConfigKeys()) {
    ASSERT_TRUE(WriteFileAtomic(ini_, base));
    TKonfiguracja k = Loaded();
    // Indexed rows cover First() up to First() + Count(k), where Count depends on the loaded
    // configuration.
    const int end = row.First() + row.Count(k);
    if (row.Has(ConfigKey::kReadOnly)) {
      if (writtenByAnotherRow(row)) continue;
      for (int i = row.First(); i < end; ++i)
        EXPECT_FALSE(TIniFile(ini_).ValueExists(row.section, row.KeyName(k, i)))
            << row.KeyName(k, i) << " is never written";
      continue;
    }
    // These keys are removed from the file and the configuration is reloaded, so the save below
    // starts from a file that lacks them.
    if (row.Has(ConfigKey::kWriteIfMissing)) {
      TIniFile ini(ini_);
      for (int i = row.First(); i < end; ++i) ini.DeleteKey(row.section, row.KeyName(k, i));
      k = Loaded();
    }
    // Every writable row must cover at least one index, or the round trip would test nothing.
    ASSERT_GT(end, row.First()) << row.key;
    for (int i = row.First(); i < end; ++i) SetOtherValue(k, row, i);
    ASSERT_TRUE(k.Save());
    TKonfiguracja again = Loaded();
    for (int i = row.First(); i < end; ++i)
      EXPECT_TRUE(SameValue(row, k, again, i)) << "[" << row.section << "] " << row.KeyName(k, i);
  }
}

// With Irda set, Load forces FirstGroup to 1, overrides the port flags from the file, and clears
// DivTimePort and the report settings. Save writes Irda as 1, although the file had 5, and leaves
// Port1Groups and FirstGroup as they were in the file.
TEST_F(KonfiguracjaTest, IrdaModeOverridesPortsAndSkipsGroupLists) {
  WriteIni("[Main]\nFirstGroup=4\nPort1Programuj=0\nPort2Lokalizacja=1\nPort1Groups=4\nIrda=5\n"
           "[RAPORT]\nCount=3\nMinHourGetRaport=12\n");
  TKonfiguracja k = Loaded();
  EXPECT_TRUE(k.IrdaMode());
  EXPECT_EQ(k.FirstGroup, 1);
  EXPECT_TRUE(k.PortProgramuj[0]);
  EXPECT_FALSE(k.PortLokalizacja[1]);
  EXPECT_TRUE(k.DivTimePort[0].empty());
  EXPECT_EQ(k.RaportCount, 0);
  EXPECT_EQ(k.MinHourGetRaport, 0);
  ASSERT_TRUE(k.Save());
  TIniFile ini(ini_);
  EXPECT_EQ(ini.ReadString("Main", "Irda", ""), "1");
  EXPECT_EQ(ini.ReadString("Main", "Port1Groups", ""), "4");  // not written in this mode
  EXPECT_EQ(ini.ReadString("Main", "FirstGroup", ""), "4");
}

// A backup whose VktVersion differs from the running version is copied into the INI file before it
// is read. The backup's keys win (NrVKT 7), and its extra sections are added. The TWX5000 section
// and Port1IP are removed. When the versions match, the backup is ignored and NrVKT stays 1.
TEST_F(KonfiguracjaTest, BackupOfAnotherVersionIsCopiedInFirst) {
  WriteIni("[Main]\nNrVKT=1\nLanguage=eng\n[TWX5000]\nEnableTWX=1\nOther=2\n[Main]\nPort1IP=10.0.0.1\n");
  ASSERT_TRUE(WriteFileAtomic(dir_.path() / "vkt.ini_bck", "[Main]\r\nNrVKT=7\r\nVktVersion=1.9.0.0\r\n[Extra]\r\nA=b\r\n"));
  TKonfiguracja k = Loaded("2.0.0.1");
  EXPECT_EQ(k.NrVKT, 7);
  EXPECT_EQ(k.Language, "eng");  // keys only in the INI file stay
  TIniFile ini(ini_);
  EXPECT_EQ(ini.ReadString("Extra", "A", ""), "b");
  EXPECT_FALSE(ini.SectionExists("TWX5000"));
  EXPECT_FALSE(ini.ValueExists("Main", "Port1IP"));

  WriteIni("[Main]\nNrVKT=1\n");
  ASSERT_TRUE(WriteFileAtomic(dir_.path() / "vkt.ini_bck", "[Main]\r\nNrVKT=7\r\nVktVersion=2.0.0.1\r\n"));
  EXPECT_EQ(Loaded("2.0.0.1").NrVKT, 1);
}

// The folder part of the path is a plain file, so the INI file can never be opened.
TEST_F(KonfiguracjaTest, UnwritableFileIsLoggedAndReported) {
  ASSERT_TRUE(WriteFileAtomic(dir_.path() / "plik", "x"));  // a file where the folder should be
  TKonfiguracja k(dir_.path() / "plik" / "vkt.ini", "2.0.0.1");
  std::vector<std::pair<std::string, int>> logged;
  k.SetLogSink([&](const std::string& text, int kind) { logged.emplace_back(text, kind); });
  k.Load();
  EXPECT_FALSE(k.Save());
  // Load on that path logs nothing. The failed Save logs exactly one line, with kind 11.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].first, "Błąd otwarcia pliku ini");
  EXPECT_EQ(logged[0].second, 11);
}

// The service password starts unset, and an empty guess fails. The master check is case-sensitive.
// Once saved, the password file must be readable only by its owner, and no file may hold either
// password in plain text. Setting an empty service password removes the password file.
TEST_F(KonfiguracjaTest, PasswordsAreKeptOnlyAsHashes) {
  TKonfiguracja k = Loaded();
  EXPECT_FALSE(k.HasServicePassword());
  EXPECT_FALSE(k.CheckServicePassword(""));
  EXPECT_TRUE(k.CheckMasterPassword("KwTrivolen"));
  EXPECT_FALSE(k.CheckMasterPassword("kwtrivolen"));

  ASSERT_TRUE(k.SetServicePassword("serwis123"));
  EXPECT_TRUE(k.CheckServicePassword("serwis123"));
  EXPECT_FALSE(k.CheckServicePassword("serwis12"));
  ASSERT_TRUE(k.Save());

  struct stat st {};
  ASSERT_EQ(::stat(k.PasswordPath().c_str(), &st), 0);
  // Only the permission bits are compared: read and write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& file : {k.PasswordPath(), ini_, k.BackupPath()}) {
    const std::string bytes = *ReadFileBytes(file);
    EXPECT_EQ(bytes.find("serwis123"), std::string::npos) << file;
    EXPECT_EQ(bytes.find("KwTrivolen"), std::string::npos) << file;
  }

  TKonfiguracja again = Loaded();
  EXPECT_TRUE(again.HasServicePassword());
  EXPECT_TRUE(again.CheckServicePassword("serwis123"));
  EXPECT_TRUE(again.CheckMasterPassword("KwTrivolen"));
  // A master password left at its default is recognised from the stored hash alone.
  EXPECT_TRUE(MasterPasswordIsDefault(again.MasterPasswordHash));
  EXPECT_FALSE(MasterPasswordIsDefault(HashPassword("Zajezdnia-77")));
  // A hash made off the main loop is stored as it is.
  ASSERT_TRUE(again.SetServicePasswordHash(HashPassword("nowe-haslo")));
  EXPECT_TRUE(again.CheckServicePassword("nowe-haslo"));
  ASSERT_TRUE(again.SetServicePassword(""));
  EXPECT_FALSE(again.HasServicePassword());
  EXPECT_FALSE(std::filesystem::exists(again.PasswordPath()));
}

}  // namespace
}  // namespace vkt
