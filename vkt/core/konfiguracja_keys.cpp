/*
 * Defines the table of settings-file keys and the small functions that normalise values as they
 * are read or saved. Each row gives a section and key, a type and default, an optional number
 * rule, hooks for after the read and around the save, and a FIELD lambda that returns a pointer
 * into a TKonfiguracja for a given index. ConfigKeys hands the table out as a span. Count, Number
 * and KeyName turn a repeating row into concrete key names. Several rows depend on fields set by
 * rows above them, so the table order matters: the group rows need GroupsCount and FirstGroup,
 * Time# needs the RaportTime size that the Count row sets, and SRap needs BBox.
 */
#include "vkt/core/konfiguracja_keys.h"

#include <algorithm>

#include "common/system_info.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/password_hash.h"

namespace vkt {

namespace {

using K = TKonfiguracja;
using T = ConfigKey::Type;
using E = ConfigKey::Each;

// Keeps only the low 8 bits, as a uint8_t field would: 257 gives 1 and -1 gives 255.
uint8_t Byte(long long v) { return static_cast<uint8_t>(v); }

// The first three characters (not bytes) of name + five blanks.
std::string PortNameOf(const std::string& value) {
  // The padding makes short names come out three characters long; for example "p" gives "p"
  // followed by two blanks.
  const std::string padded = value + "     ";
  size_t pos = 0;
  // Each step takes one lead byte and then skips the UTF-8 continuation bytes (10xxxxxx), so a
  // multibyte character counts as one. "Łódź" therefore gives "Łód", which is five bytes.
  for (int chars = 0; chars < 3 && pos < padded.size(); ++chars) {
    ++pos;
    while (pos < padded.size() && (static_cast<unsigned char>(padded[pos]) & 0xC0) == 0x80) ++pos;
  }
  return padded.substr(0, pos);
}

// Normalisation of numbers as read; each narrows as its field does before it compares.
long long FirstGroupRule(long long v) { return Byte(v) == 0 ? 1 : Byte(v); }
// A byte of 0 becomes 1, and 32 to 255 becomes 32. For example, 300 narrows to 44 and gives 32,
// while 256 narrows to 0 and gives 1.
long long GroupsCountRule(long long v) { return Byte(v) == 0 ? 1 : Byte(v) > 31 ? 32 : Byte(v); }
// Narrows to int, and any count outside 1..8 becomes 8, so 0 gives 8.
long long PanelCountRule(long long v) {
  const int n = static_cast<int>(v);
  return n < 1 || n > 8 ? 8 : n;
}
// A byte of 0 or above 6 becomes 6.
long long AnswerCountRule(long long v) { return Byte(v) == 0 || Byte(v) > 6 ? 6 : Byte(v); }
// The byte is capped at 50, so 260 narrows to 4 and stays 4.
long long ReportFillRule(long long v) { return std::min<uint8_t>(Byte(v), 50); }
// Above 60 gives 60, but below 1 gives 10 rather than 1.
long long SaveMinutesRule(long long v) {
  const int n = static_cast<int>(v);
  return n > 60 ? 60 : n < 1 ? 10 : n;
}
// The narrowed byte is clamped to 6..20; 256 narrows to 0 and gives 6.
long long FFCountRule(long long v) { return std::clamp<uint8_t>(Byte(v), 6, 20); }
long long BlockTimeRule(long long v) { return std::min<uint8_t>(Byte(v), 59); }
// Raises the count to at least 5, so a file value of 2 gives 5.
long long ReadRepeatRule(long long v) { return std::max(static_cast<int>(v), 5); }
// The rules from here on clamp the full value without narrowing it first.
long long HistoryDaysRule(long long v) { return std::max<long long>(1, v); }
long long SessionMinutesRule(long long v) { return std::clamp<long long>(v, 1, 7 * 24 * 60); }
long long MaxConnectionsRule(long long v) { return std::clamp<long long>(v, 1, 65536); }
long long HeadSecondsRule(long long v) { return std::clamp<long long>(v, 1, 120); }
// Keeps the count non-negative, so the size_t cast in SizeRaportTimes cannot wrap.
long long RaportCountRule(long long v) { return std::clamp<long long>(v, 0, K::kMaxRaportTimes); }

// substr counts bytes, so the computer name is cut to 15 bytes, not 15 characters.
void ComputerNameIfEmpty(K& k, int) {
  if (k.NameFileRaportVKT.empty()) k.NameFileRaportVKT = ComputerName().substr(0, 15);
}
// Applied after every read, so a file value is cut in the same way as the "p-#" default.
void CutPortName(K& k, int i) { k.PortName[i] = PortNameOf(k.PortName[i]); }
// IrDA mode serves one vehicle: the first group, every port may program, none locates.
void IrdaOverrides(K& k, int) {
  if (!k.IrdaMode()) return;
  k.FirstGroup = 1;
  for (int i = 0; i < K::kPorts; ++i) {
    k.PortProgramuj[i] = true;
    k.PortLokalizacja[i] = false;
  }
}
// Removes every item equal to the port's own number. For index 2 (port 3), the default "1,…,8"
// becomes 1,2,4,5,6,7,8.
void DropOwnPort(K& k, int i) { std::erase(k.DivTimePort[i], std::to_string(i + 1)); }
// Makes RaportCount zeros, and the vector's size then fixes how many Time# keys the next row
// handles.
void SizeRaportTimes(K& k, int) { k.RaportTime.assign(static_cast<size_t>(k.RaportCount), 0); }
// Uses BBox as read by the row above, so the BBox row must stay before both SRap rows.
std::string SRapDefault(const K& k) { return k.BBox + "/SRap"; }
std::string TallyDefault(const K& k) { return k.BBox + "/Tally"; }
// Hashing is slow on purpose: a missing hash is made once, at the next save.
void HashDefaultMasterPassword(K& k) {
  // Runs as the row's beforeSave, so an existing hash is kept and only an empty one is filled.
  if (k.MasterPasswordHash.empty()) k.MasterPasswordHash = HashPassword(kMasterPasswordDefault);
}
// The value in use is brought into range only after it was written.
void KodZuzoduriroIntoRange(K& k) {
  if (k.Kod_Zuzoduriro < 0) k.Kod_Zuzoduriro = 1;
  if (k.Kod_Zuzoduriro > 2) k.Kod_Zuzoduriro = 2;
}

// Builds a lambda that returns the member's address. The pointer type picks the Field alternative,
// and i is unused for rows that stand for a single key.
#define FIELD(member) [](K& k, [[maybe_unused]] int i) -> ConfigKey::Field { return &k.member; }

// Short names so the rows can list flags without the ConfigKey prefix.
constexpr unsigned kReadOnly = ConfigKey::kReadOnly;
constexpr unsigned kSaveUnlessIrda = ConfigKey::kSaveUnlessIrda;
constexpr unsigned kLoadUnlessIrda = ConfigKey::kLoadUnlessIrda;
constexpr unsigned kWriteIfMissing = ConfigKey::kWriteIfMissing;
constexpr unsigned kAfterBlock = ConfigKey::kAfterBlock;
constexpr unsigned kDefaultIsNumber = ConfigKey::kDefaultIsNumber;
constexpr unsigned kNewLoop = ConfigKey::kNewLoop;

// In the order of a new file. Rows of one repeating kind that follow each other form one loop:
// all rows for number 1, then all for number 2, and so on.
const ConfigKey kKeys[] = {
    {.section = "Window", .key = "WidthGroups", .number = 330, .field = FIELD(WidthGroups)},
    {.section = "Window", .key = "WindowWidth", .number = K::kScreenWidth - 50, .field = FIELD(WindowWidth)},
    {.section = "Window", .key = "WindowHeight", .number = K::kScreenHeight - 50, .field = FIELD(WindowHeight)},
    {.section = "Window", .key = "WindowTop", .number = 10, .field = FIELD(WindowTop)},
    {.section = "Window", .key = "WindowLeft", .number = 10, .field = FIELD(WindowLeft)},
    {.section = "Window", .key = "WindowState", .number = 2, .field = FIELD(WindowState)},

    {.section = "Main", .key = "Name#vkt", .type = T::kString, .each = E::kName, .flags = kReadOnly,
     .field = FIELD(Namevkt[i])},
    {.section = "Main", .key = "NameFileRaportVKT", .type = T::kString, .flags = kReadOnly,
     .after = ComputerNameIfEmpty, .field = FIELD(NameFileRaportVKT)},
    {.section = "Main", .key = "NrVKT", .flags = kSaveUnlessIrda, .field = FIELD(NrVKT)},
    {.section = "Main", .key = "GroupsCount", .number = 2, .flags = kSaveUnlessIrda, .rule = GroupsCountRule,
     .field = FIELD(GroupsCount)},
    {.section = "Main", .key = "FirstGroup", .number = 1, .flags = kSaveUnlessIrda, .rule = FirstGroupRule,
     .field = FIELD(FirstGroup)},
    {.section = "Main", .key = "Group#", .each = E::kGroup, .number = 5, .field = FIELD(Group[i])},
    {.section = "Main", .key = "PriorGroup#", .each = E::kGroup, .number = 1, .field = FIELD(PriorGroup[i])},
    {.section = "Main", .key = "FileGroup#", .type = T::kBool, .each = E::kGroup, .field = FIELD(FileGroup[i])},
    {.section = "Main", .key = "NameGroup#", .type = T::kString, .each = E::kGroup, .field = FIELD(NameGroup[i])},
    {.section = "Main", .key = "IloscPortLCD", .number = 4, .rule = PanelCountRule, .field = FIELD(IloscPortLCD)},
    {.section = "Main", .key = "VktKztNorden", .type = T::kBool, .number = 1, .field = FIELD(VktKztNorden)},
    {.section = "Main", .key = "PortCom#", .each = E::kPort, .flags = kDefaultIsNumber, .field = FIELD(PortCom[i])},
    {.section = "Main", .key = "Port#Groups", .type = T::kList, .each = E::kPort, .flags = kSaveUnlessIrda,
     .field = FIELD(PortGroups[i])},
    {.section = "Main", .key = "Port#Name", .type = T::kString, .each = E::kPort, .text = "p-#",
     .flags = kWriteIfMissing, .after = CutPortName, .field = FIELD(PortName[i])},
    {.section = "Main", .key = "Port#CntAnswerLocalizer", .each = E::kPort, .number = 6, .rule = AnswerCountRule,
     .field = FIELD(PortCntAnswerLocalizer[i])},
    {.section = "Main", .key = "Port#Programuj", .type = T::kBool, .each = E::kPort, .number = 1,
     .flags = kSaveUnlessIrda | kNewLoop, .field = FIELD(PortProgramuj[i])},
    {.section = "Main", .key = "Port#Lokalizacja", .type = T::kBool, .each = E::kPort, .flags = kSaveUnlessIrda,
     .field = FIELD(PortLokalizacja[i])},
    {.section = "Main", .key = "Language", .type = T::kString, .text = "pol", .field = FIELD(Language)},
    {.section = "Main", .key = "Start", .field = FIELD(Start)},
    {.section = "Main", .key = "GetRaport", .number = 3, .field = FIELD(GetRaport)},
    {.section = "Main", .key = "ClearRaport", .number = 3, .field = FIELD(ClearRaport)},
    {.section = "Main", .key = "SynchronizeKBXTime", .number = 1, .field = FIELD(SynchronizeKBXTime)},
    {.section = "Main", .key = "TylkoJedenRaport", .type = T::kBool, .number = 1, .field = FIELD(TylkoJedenRaport)},
    {.section = "Main", .key = "MinProcentRap", .number = 5, .rule = ReportFillRule, .field = FIELD(MinProcentRap)},
    {.section = "Main", .key = "ShowSetupKBX3kP", .type = T::kBool, .number = 1, .field = FIELD(ShowSetupKBX3kP)},
    {.section = "Main", .key = "TimeSaveDataVehicle", .number = 10, .rule = SaveMinutesRule,
     .field = FIELD(TimeSaveDataVehicle)},
    {.section = "Main", .key = "Irda", .type = T::kFlag, .after = IrdaOverrides, .field = FIELD(Irda)},
    {.section = "Main", .key = "DriveUSB", .type = T::kBool, .field = FIELD(DriveUSB)},
    {.section = "Main", .key = "ObslugaErrProgTR", .type = T::kBool, .field = FIELD(ObslugaErrProgTR)},
    {.section = "Main", .key = "NoProgRJ", .type = T::kBool, .field = FIELD(NoProgRJ)},
    {.section = "Main", .key = "ProgFullBus", .type = T::kBool, .field = FIELD(ProgFullBus)},
    {.section = "Main", .key = "MasterPasswordHash", .type = T::kString, .beforeSave = HashDefaultMasterPassword,
     .field = FIELD(MasterPasswordHash)},

    {.section = "Paths", .key = "Raporty", .type = T::kPath, .text = "Raporty", .field = FIELD(Raporty)},
    {.section = "Paths", .key = "BBox", .type = T::kPath, .text = "BBox", .field = FIELD(BBox)},
    {.section = "Paths", .key = "SRap", .type = T::kPath, .computed = SRapDefault, .field = FIELD(SRap)},
    // The same key read a second time, with a default of its own.
    {.section = "Paths", .key = "SRap", .type = T::kPath, .flags = kReadOnly, .computed = TallyDefault,
     .field = FIELD(SRapTally)},
    {.section = "Paths", .key = "Logi", .type = T::kPath, .text = "Logi", .field = FIELD(Logi)},
    {.section = "Paths", .key = "RJ", .type = T::kPath, .text = "RJ", .field = FIELD(RJ)},
    {.section = "Paths", .key = "Taryfy", .type = T::kPath, .text = "Taryfy", .field = FIELD(Taryfy)},
    {.section = "Paths", .key = "Czarne listy", .type = T::kPath, .text = "Cl", .field = FIELD(CzarneListy)},
    {.section = "Paths", .key = "Linie dodatkowe", .type = T::kPath, .text = "Ld", .field = FIELD(LinieDodatkowe)},
    {.section = "Paths", .key = "Reklamy", .type = T::kPath, .text = "Rk", .field = FIELD(Reklamy)},
    {.section = "Paths", .key = "ReklamyPojazd", .type = T::kPath, .text = "RK_POJ", .field = FIELD(ReklamyPojazd)},
    {.section = "Paths", .key = "Bitmapy", .type = T::kPath, .text = "Bmp", .field = FIELD(Bitmapy)},
    {.section = "Paths", .key = "Resources", .type = T::kPath, .text = "Bmp_Res", .field = FIELD(Resources)},
    {.section = "Paths", .key = "Firmware", .type = T::kPath, .text = "Firm", .field = FIELD(Firmware)},
    {.section = "Paths", .key = "MP3", .type = T::kPath, .text = "MP3", .field = FIELD(MP3)},
    {.section = "Paths", .key = "MOTE", .type = T::kPath, .text = "MOTE", .field = FIELD(MOTE)},
    {.section = "Paths", .key = "LinePlanner", .type = T::kString, .text = "Ld", .field = FIELD(LinePlanner)},
    {.section = "Paths", .key = "TestDir", .type = T::kString, .text = "Test", .field = FIELD(TestDir)},
    {.section = "Paths", .key = "MOTE_Mask", .type = T::kString, .text = "TBL??????.??1", .field = FIELD(MOTE_Mask)},

    {.section = "Transmision", .key = "FFCount", .number = 7, .rule = FFCountRule, .field = FIELD(FFCount)},
    {.section = "Transmision", .key = "CRCMode", .field = FIELD(CRCMode)},
    {.section = "Transmision", .key = "MaxErrorNumber", .number = 15, .field = FIELD(MaxErrorNumber)},
    {.section = "Transmision", .key = "BlockTime", .number = 5, .rule = BlockTimeRule, .field = FIELD(BlockTime)},
    {.section = "Transmision", .key = "PortResetCzas", .number = 30, .field = FIELD(PortResetCzas)},
    {.section = "Transmision", .key = "RxBuforTimeout", .number = 10, .field = FIELD(RxBuforTimeout)},
    {.section = "Transmision", .key = "FastRS232", .type = T::kBool, .field = FIELD(FastRS232)},
    {.section = "Transmision", .key = "AddTOut", .number = 100, .field = FIELD(AddTOut)},
    {.section = "Transmision", .key = "DivTimeCounter", .number = 50, .field = FIELD(DivTimeCounter)},
    {.section = "Transmision", .key = "DivTimePort#", .type = T::kList, .each = E::kPort, .text = "1,2,3,4,5,6,7,8",
     .flags = kSaveUnlessIrda | kLoadUnlessIrda, .after = DropOwnPort, .field = FIELD(DivTimePort[i])},
    {.section = "Transmision", .key = "EraseReklama", .type = T::kBool, .field = FIELD(EraseReklama)},
    {.section = "Transmision", .key = "Kod_Zuzoduriro", .afterSave = KodZuzoduriroIntoRange,
     .field = FIELD(Kod_Zuzoduriro)},
    {.section = "Transmision", .key = "EraseFilesNewBus", .number = 1, .field = FIELD(EraseFilesNewBus)},
    {.section = "Transmision", .key = "MultipleWriteData", .type = T::kBool, .field = FIELD(MultipleWriteData)},
    {.section = "Transmision", .key = "Bank3RJ", .type = T::kBool, .field = FIELD(Bank3RJ)},
    {.section = "Transmision", .key = "MinTimeBetweenGetConfig", .type = T::kInterval,
     .field = FIELD(MinTimeBetweenGetConfig)},
    {.section = "Transmision", .key = "MinTimeBetweenGetMP3List", .type = T::kInterval,
     .field = FIELD(MinTimeBetweenGetMP3List)},
    {.section = "Transmision", .key = "MinTimeBetweenGetMOTEList", .type = T::kInterval,
     .field = FIELD(MinTimeBetweenGetMOTEList)},
    {.section = "Transmision", .key = "CountRepeatWriteInit", .number = 3, .flags = kReadOnly,
     .field = FIELD(CountRepeatWriteInit)},
    {.section = "Transmision", .key = "CountRepeatReadInit", .number = 3, .flags = kReadOnly,
     .field = FIELD(CountRepeatReadInit)},
    {.section = "Transmision", .key = "CountRepeatWrite", .number = 15, .flags = kReadOnly,
     .field = FIELD(CountRepeatWrite)},
    {.section = "Transmision", .key = "CountRepeatRead", .number = 15, .flags = kReadOnly, .rule = ReadRepeatRule,
     .field = FIELD(CountRepeatRead)},
    {.section = "Transmision", .key = "TrLog", .flags = kReadOnly, .field = FIELD(TrLog)},
    {.section = "Transmision", .key = "ScanLog", .flags = kReadOnly, .field = FIELD(ScanLog)},
    {.section = "Transmision", .key = "CntRepeatProgBusyRJ", .number = 20, .flags = kReadOnly,
     .field = FIELD(CntRepeatProgBusyRJ)},

    {.section = "BBox", .key = "MaxFrameBBox", .number = 1500, .field = FIELD(MaxFrameBBox)},

    {.section = "RAPORT", .key = "Count", .number = 1, .flags = kReadOnly | kLoadUnlessIrda, .rule = RaportCountRule,
     .after = SizeRaportTimes, .field = FIELD(RaportCount)},
    {.section = "RAPORT", .key = "Time#", .type = T::kTime, .each = E::kRaportTime, .flags = kReadOnly,
     .field = FIELD(RaportTime[i])},
    {.section = "RAPORT", .key = "MinHourGetRaport", .number = 26, .flags = kLoadUnlessIrda,
     .field = FIELD(MinHourGetRaport)},
    {.section = "RAPORT", .key = "PathFolderImportRpr", .type = T::kString, .text = "ImportRpt",
     .field = FIELD(PathFolderImportRpr)},
    {.section = "RAPORT", .key = "EnableImportRpr", .type = T::kBool, .field = FIELD(EnableImportRpr)},

    {.section = "Reset", .key = "Enabled", .field = FIELD(ResetEnabled)},
    {.section = "Reset", .key = "Time", .type = T::kTime, .number = 3 * 3600, .field = FIELD(ResetTime)},
    {.section = "Reset", .key = "LastResetDate", .type = T::kDate, .field = FIELD(LastResetDate)},
    {.section = "Reset", .key = "RebootCommand", .type = T::kString, .text = "systemctl reboot",
     .field = FIELD(RebootCommand)},

    {.section = "EXTERN_TABLE", .key = "Enable", .type = T::kBool, .field = FIELD(ExternTableEnable)},
    {.section = "EXTERN_TABLE", .key = "HOST", .type = T::kString, .text = "127.0.0.1", .field = FIELD(HOST)},

    {.section = "LocationData", .key = "ServeLocationQuestion", .type = T::kBool,
     .field = FIELD(ServeLocationQuestion)},
    {.section = "LocationData", .key = "LocationQuestionStepTime", .number = 3000,
     .field = FIELD(LocationQuestionStepTime)},

    {.section = "Serial", .key = "COM#", .type = T::kDevices, .field = FIELD(COM)},

    {.section = "Console", .key = "Bind", .type = T::kString, .text = "127.0.0.1", .field = FIELD(ConsoleBind)},
    {.section = "Console", .key = "Port", .number = 8088, .field = FIELD(ConsolePort)},
    {.section = "History", .key = "Days", .number = 400, .rule = HistoryDaysRule, .field = FIELD(HistoryDays)},
    {.section = "Console", .key = "MakerWebPage", .type = T::kString, .field = FIELD(MakerWebPage)},
    {.section = "Console", .key = "SupportMail", .type = T::kString, .field = FIELD(SupportMail)},
    {.section = "Console", .key = "SessionMinutes", .number = 480, .rule = SessionMinutesRule,
     .field = FIELD(SessionMinutes)},
    {.section = "Console", .key = "LoopbackNeedsLogin", .type = T::kBool, .field = FIELD(LoopbackNeedsLogin)},
    {.section = "Console", .key = "Certificate", .type = T::kString, .field = FIELD(ConsoleCertificate)},
    {.section = "Console", .key = "Key", .type = T::kString, .field = FIELD(ConsoleKey)},
    {.section = "Console", .key = "MaxConnections", .number = 256, .rule = MaxConnectionsRule,
     .field = FIELD(ConsoleMaxConnections)},
    {.section = "Console", .key = "MaxConnectionsPerAddress", .number = 16, .rule = MaxConnectionsRule,
     .field = FIELD(ConsoleMaxPerAddress)},
    {.section = "Console", .key = "HeadSeconds", .number = 5, .rule = HeadSecondsRule,
     .field = FIELD(ConsoleHeadSeconds)},
    // Only `vkt --new-api-key` writes the key's hash.
    {.section = "Api", .key = "KeyHash", .type = T::kString, .flags = kReadOnly, .field = FIELD(ApiKeyHash)},

    {.section = "Vozi", .key = "Port", .number = 8090, .flags = kAfterBlock, .field = FIELD(VoziPort)},
    {.section = "Vozi", .key = "CntRec", .number = 300, .flags = kAfterBlock, .field = FIELD(CntRec)},
    {.section = "Main", .key = "VktVersion", .type = T::kVersion, .flags = kAfterBlock, .field = FIELD(VktVersion)},
};

#undef FIELD

}  // namespace

// The array has static storage, so the span stays valid for the whole program.
std::span<const ConfigKey> ConfigKeys() { return kKeys; }

// For groups the count is capped at kGroupSlots − 1, because positions start at First() = 1 and
// slot 0 is not a key. The final return covers an Each value outside the listed cases.
int ConfigKey::Count(const TKonfiguracja& k) const {
  switch (each) {
    case Each::kOnce: return 1;
    case Each::kPort: return K::kPorts;
    case Each::kGroup: return std::min<int>(k.GroupsCount, K::kGroupSlots - 1);
    case Each::kName: return 6;
    case Each::kRaportTime: return static_cast<int>(k.RaportTime.size());
  }
  return 0;
}

// For groups the number is offset by FirstGroup: with FirstGroup 3, index 1 gives 3 and index 2
// gives 4. kOnce gives 0, and every other kind gives index + 1.
int ConfigKey::Number(const TKonfiguracja& k, int index) const {
  switch (each) {
    case Each::kOnce: return 0;
    case Each::kGroup: return k.FirstGroup + index - 1;
    default: return index + 1;
  }
}

// Only the first '#' is replaced: "Port#Name" at index 0 becomes "Port1Name". A key without '#' is
// returned unchanged.
std::string ConfigKey::KeyName(const TKonfiguracja& k, int index) const {
  std::string name = key;
  if (const size_t hash = name.find('#'); hash != std::string::npos)
    name.replace(hash, 1, std::to_string(Number(k, index)));
  return name;
}

}  // namespace vkt
