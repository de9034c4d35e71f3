#include "vkt/core/konfiguracja.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "common/flush_folder.h"
#include "common/ini.h"
#include "common/stray_temporaries.h"
#include "common/system_info.h"
#include "common/text.h"
#include "vkt/core/password_hash.h"
#include "vkt/core/texts.h"

namespace vkt {

namespace {

constexpr const char* kMasterPasswordDefault = "KwTrivolen";
constexpr int kError = 11;  // monitor, day file and error list

std::string Key(const char* prefix, int n, const char* suffix = "") {
  return prefix + std::to_string(n) + suffix;
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> list;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = Trim(std::string_view(text).substr(start, comma - start));
    if (!item.empty()) list.push_back(std::move(item));
    start = comma + 1;
  }
  return list;
}

std::string JoinCommas(const std::vector<std::string>& list) {
  std::string text;
  for (const auto& item : list) {
    if (!text.empty()) text += ',';
    text += item;
  }
  return text;
}

// The first three characters (not bytes) of name + five blanks.
std::string PortNameOf(const std::string& value) {
  const std::string padded = value + "     ";
  size_t pos = 0;
  for (int chars = 0; chars < 3 && pos < padded.size(); ++chars) {
    ++pos;
    while (pos < padded.size() && (static_cast<unsigned char>(padded[pos]) & 0xC0) == 0x80) ++pos;
  }
  return padded.substr(0, pos);
}

// Folder settings written on Windows use "\"; here every separator is "/", and none trails.
std::string PathValue(std::string value) {
  std::replace(value.begin(), value.end(), '\\', '/');
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

// "H:MM" or "H:MM:SS" as seconds of the day; def when it is not a time.
int ParseTime(const std::string& text, int def) {
  int h = 0, m = 0, s = 0;
  char tail = 0;
  const int n = std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail);
  if (n < 2 || n > 3) return def;
  if (n == 2) s = 0;
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return def;
  return h * 3600 + m * 60 + s;
}

std::string TimeText(int seconds) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", seconds / 3600 % 100, seconds / 60 % 60, seconds % 60);
  return buf;
}

std::chrono::year_month_day Today() {
  const std::tm t = LocalTime(std::chrono::system_clock::now());
  return std::chrono::year_month_day{std::chrono::year{t.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(t.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(t.tm_mday)}};
}

std::chrono::year_month_day ParseDate(const std::string& text, std::chrono::year_month_day def) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) != 3) return def;
  const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                         std::chrono::day{static_cast<unsigned>(d)}};
  return date.ok() ? date : def;
}

std::string DateText(std::chrono::year_month_day date) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buf;
}

uint8_t Byte(long long v) { return static_cast<uint8_t>(v); }

// Replaces the file with owner-only permissions from the first byte on.
bool WritePrivateFile(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path tmp = TemporaryNameOf(path);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok && FlushFolderOf(path);
}

}  // namespace

TKonfiguracja::TKonfiguracja(std::filesystem::path iniPath, std::string version)
    : ini_path_(std::move(iniPath)), version_(std::move(version)) {}

std::filesystem::path TKonfiguracja::BackupPath() const {
  std::filesystem::path p = ini_path_;
  p.replace_extension(".ini_bck");
  return p;
}

std::filesystem::path TKonfiguracja::PasswordPath() const { return ini_path_.parent_path() / "vkt.pwd"; }

void TKonfiguracja::Log(const std::string& text, int kind) const {
  if (log_) log_(text, kind);
}

std::string TKonfiguracja::Text(int n) const {
  return texts_ ? texts_(n) : "<Text " + std::to_string(n + 1) + ">";
}

std::string TKonfiguracja::ComDevice(int comNumber) const {
  const auto it = COM.find(comNumber);
  if (it != COM.end() && !it->second.empty()) return it->second;
  return "/dev/ttyS" + std::to_string(comNumber - 1);
}

void TKonfiguracja::RestoreBackup() {
  std::error_code ec;
  if (!std::filesystem::exists(BackupPath(), ec)) return;
  TIniFile backup(BackupPath());
  if (backup.ReadString("Main", "VktVersion", "") == version_) return;
  TIniFile ini(ini_path_);
  TIniFile::Batch batch(ini);
  for (const auto& section : backup.ReadSections())
    for (const auto& key : backup.ReadSection(section))
      ini.WriteString(section, key, backup.ReadString(section, key, ""));
}

void TKonfiguracja::Load() {
  RestoreBackup();
  TIniFile ini(ini_path_);
  {
    TIniFile::Batch batch(ini);
    for (int i = 1; i <= 4; ++i) ini.DeleteKey("Main", Key("Port", i, "IP"));
    ini.DeleteKey("TWX5000", "EnableTWX");
    ini.EraseSection("TWX5000");
  }

  WidthGroups = static_cast<int>(ini.ReadInteger("Window", "WidthGroups", 330));
  WindowWidth = static_cast<int>(ini.ReadInteger("Window", "WindowWidth", kScreenWidth - 50));
  WindowHeight = static_cast<int>(ini.ReadInteger("Window", "WindowHeight", kScreenHeight - 50));
  WindowTop = static_cast<int>(ini.ReadInteger("Window", "WindowTop", 10));
  WindowLeft = static_cast<int>(ini.ReadInteger("Window", "WindowLeft", 10));
  WindowState = static_cast<int>(ini.ReadInteger("Window", "WindowState", 2));

  LoadMain(ini);
  LoadPaths(ini);
  LoadTransmision(ini);
  LoadRest(ini);

  if (PortResetCzas != 0) {
    PortResetTimerEnabled = true;
    PortResetTimerInterval = PortResetCzas * 60000;
  }
  LocationServerPort[0] = VoziPort;
  LocationServerPort[1] = static_cast<uint16_t>(VoziPort - 1);
}

void TKonfiguracja::LoadMain(TIniFile& ini) {
  for (int i = 0; i < 6; ++i) Namevkt[i] = ini.ReadString("Main", Key("Name", i + 1, "vkt"), "");
  NameFileRaportVKT = ini.ReadString("Main", "NameFileRaportVKT", "");
  if (NameFileRaportVKT.empty()) NameFileRaportVKT = ComputerName().substr(0, 15);
  NrVKT = Byte(ini.ReadInteger("Main", "NrVKT", 0));
  FirstGroup = Byte(ini.ReadInteger("Main", "FirstGroup", 1));
  if (FirstGroup == 0) FirstGroup = 1;
  GroupsCount = Byte(ini.ReadInteger("Main", "GroupsCount", 2));
  if (GroupsCount == 0) GroupsCount = 1;
  if (GroupsCount > 31) GroupsCount = 32;
  VehicleCount = 0;
  for (int t = 1; t <= GroupsCount; ++t) {
    const int g = FirstGroup + t - 1;
    Group[t] = Byte(ini.ReadInteger("Main", Key("Group", g), 5));
    PriorGroup[t] = Byte(ini.ReadInteger("Main", Key("PriorGroup", g), 1));
    FileGroup[t] = ini.ReadBool("Main", Key("FileGroup", g), false);
    NameGroup[t] = ini.ReadString("Main", Key("NameGroup", g), "");
    VehicleCount += Group[t];
  }

  IloscPortLCD = static_cast<int>(ini.ReadInteger("Main", "IloscPortLCD", 4));
  if (IloscPortLCD < 1 || IloscPortLCD > 8) IloscPortLCD = 8;
  for (int i = 0; i < kPorts; ++i) {
    const int p = i + 1;
    PortCom[i] = Byte(ini.ReadInteger("Main", Key("PortCom", p), p));
    PortGroups[i] = SplitCommas(ini.ReadString("Main", Key("Port", p, "Groups"), ""));
    PortName[i] = PortNameOf(ini.ReadString("Main", Key("Port", p, "Name"), Key("p-", p)));
    PortProgramuj[i] = ini.ReadBool("Main", Key("Port", p, "Programuj"), true);
    PortLokalizacja[i] = ini.ReadBool("Main", Key("Port", p, "Lokalizacja"), false);
    PortCntAnswerLocalizer[i] = Byte(ini.ReadInteger("Main", Key("Port", p, "CntAnswerLocalizer"), 6));
    if (PortCntAnswerLocalizer[i] == 0 || PortCntAnswerLocalizer[i] > 6) PortCntAnswerLocalizer[i] = 6;
  }

  Language = ini.ReadString("Main", "Language", "pol");
  Start = static_cast<int>(ini.ReadInteger("Main", "Start", 0));
  GetRaport = Byte(ini.ReadInteger("Main", "GetRaport", 3));
  ClearRaport = Byte(ini.ReadInteger("Main", "ClearRaport", 3));
  SynchronizeKBXTime = Byte(ini.ReadInteger("Main", "SynchronizeKBXTime", 1));
  TylkoJedenRaport = ini.ReadBool("Main", "TylkoJedenRaport", true);
  MinProcentRap = Byte(ini.ReadInteger("Main", "MinProcentRap", 5));
  if (MinProcentRap > 50) MinProcentRap = 50;
  ShowSetupKBX3kP = ini.ReadBool("Main", "ShowSetupKBX3kP", true);
  TimeSaveDataVehicle = static_cast<int>(ini.ReadInteger("Main", "TimeSaveDataVehicle", 10));
  if (TimeSaveDataVehicle > 60) TimeSaveDataVehicle = 60;
  if (TimeSaveDataVehicle < 1) TimeSaveDataVehicle = 10;
  Irda = static_cast<int>(ini.ReadInteger("Main", "Irda", 0));
  if (IrdaMode()) {
    FirstGroup = 1;
    for (int i = 0; i < kPorts; ++i) {
      PortProgramuj[i] = true;
      PortLokalizacja[i] = false;
    }
  }
  DriveUSB = ini.ReadBool("Main", "DriveUSB", false);
  ObslugaErrProgTR = ini.ReadBool("Main", "ObslugaErrProgTR", false);
  NoProgRJ = ini.ReadBool("Main", "NoProgRJ", false);
  ProgFullBus = ini.ReadBool("Main", "ProgFullBus", false);
  VktKztNorden = ini.ReadBool("Main", "VktKztNorden", true);
  VktVersion = ini.ReadString("Main", "VktVersion", "");
  // Hashing is slow on purpose: a missing hash is made once, at the next save.
  MasterPasswordHash = ini.ReadString("Main", "MasterPasswordHash", "");
}

void TKonfiguracja::LoadPaths(TIniFile& ini) {
  auto path = [&](const char* key, const std::string& def) { return PathValue(ini.ReadString("Paths", key, def)); };
  Raporty = path("Raporty", "Raporty");
  Logi = path("Logi", "Logi");
  BBox = path("BBox", "BBox");
  SRap = path("SRap", BBox + "/SRap");
  SRapTally = path("SRap", BBox + "/Tally");
  RJ = path("RJ", "RJ");
  Taryfy = path("Taryfy", "Taryfy");
  CzarneListy = path("Czarne listy", "Cl");
  LinieDodatkowe = path("Linie dodatkowe", "Ld");
  Reklamy = path("Reklamy", "Rk");
  ReklamyPojazd = path("ReklamyPojazd", "RK_POJ");
  Bitmapy = path("Bitmapy", "Bmp");
  Resources = path("Resources", "Bmp_Res");
  Firmware = path("Firmware", "Firm");
  MP3 = path("MP3", "MP3");
  MOTE = path("MOTE", "MOTE");
  MOTE_Mask = ini.ReadString("Paths", "MOTE_Mask", "TBL??????.??1");
  LinePlanner = ini.ReadString("Paths", "LinePlanner", "Ld");
  TestDir = ini.ReadString("Paths", "TestDir", "Test");

  const std::string* sources[kFileKinds] = {&RJ, &RJ, &Taryfy, &Taryfy, &CzarneListy, &Reklamy,
                                            &LinieDodatkowe, &Bitmapy, &MP3, &MOTE, &Resources, &Firmware};
  for (int k = 0; k < kFileKinds; ++k) {
    SourcePath[k] = *sources[k];
    SourceMask[k].clear();
  }
  SourceMask[9] = MOTE_Mask;
}

void TKonfiguracja::LoadTransmision(TIniFile& ini) {
  auto num = [&](const char* key, long long def) { return ini.ReadInteger("Transmision", key, def); };
  FFCount = std::clamp<uint8_t>(Byte(num("FFCount", 7)), 6, 20);
  CRCMode = static_cast<int>(num("CRCMode", 0));
  MaxErrorNumber = Byte(num("MaxErrorNumber", 15));
  BlockTime = std::min<uint8_t>(Byte(num("BlockTime", 5)), 59);
  CountRepeatWriteInit = static_cast<int>(num("CountRepeatWriteInit", 3));
  CountRepeatReadInit = static_cast<int>(num("CountRepeatReadInit", 3));
  CountRepeatWrite = static_cast<int>(num("CountRepeatWrite", 15));
  CountRepeatRead = std::max(static_cast<int>(num("CountRepeatRead", 15)), 5);
  PortResetCzas = Byte(num("PortResetCzas", 30));
  TrLog = Byte(num("TrLog", 0));
  ScanLog = Byte(num("ScanLog", 0));
  AddTOut = Byte(num("AddTOut", 100));
  RxBuforTimeout = Byte(num("RxBuforTimeout", 10));
  FastRS232 = ini.ReadBool("Transmision", "FastRS232", false);
  DivTimeCounter = static_cast<int>(num("DivTimeCounter", 50));
  for (int i = 0; i < kPorts; ++i) {
    DivTimePort[i].clear();
    if (IrdaMode()) continue;
    const std::string own = std::to_string(i + 1);
    for (auto& item : SplitCommas(ini.ReadString("Transmision", Key("DivTimePort", i + 1), "1,2,3,4,5,6,7,8")))
      if (item != own) DivTimePort[i].push_back(std::move(item));
  }
  EraseReklama = ini.ReadBool("Transmision", "EraseReklama", false);
  CntRepeatProgBusyRJ = static_cast<int>(num("CntRepeatProgBusyRJ", 20));
  Kod_Zuzoduriro = static_cast<int>(num("Kod_Zuzoduriro", 0));
  EraseFilesNewBus = static_cast<int>(num("EraseFilesNewBus", 1));
  MultipleWriteData = ini.ReadBool("Transmision", "MultipleWriteData", false);
  Bank3RJ = ini.ReadBool("Transmision", "Bank3RJ", false);
  auto interval = [&](const char* key) {
    const long long units = num(key, 0) / 2;
    return units > 43200 ? 0 : static_cast<int>(units);
  };
  MinTimeBetweenGetConfig = interval("MinTimeBetweenGetConfig");
  MinTimeBetweenGetMP3List = interval("MinTimeBetweenGetMP3List");
  MinTimeBetweenGetMOTEList = interval("MinTimeBetweenGetMOTEList");
}

void TKonfiguracja::LoadRest(TIniFile& ini) {
  MaxFrameBBox = static_cast<uint16_t>(ini.ReadInteger("BBox", "MaxFrameBBox", 1500));

  RaportCount = static_cast<int>(std::clamp<long long>(ini.ReadInteger("RAPORT", "Count", 1), 0, kMaxRaportTimes));
  if (IrdaMode()) RaportCount = 0;
  RaportTime.assign(static_cast<size_t>(RaportCount), 0);
  for (int n = 1; n <= RaportCount; ++n) RaportTime[n - 1] = ParseTime(ini.ReadString("RAPORT", Key("Time", n), ""), 0);
  MinHourGetRaport = IrdaMode() ? 0 : static_cast<int>(ini.ReadInteger("RAPORT", "MinHourGetRaport", 26));
  PathFolderImportRpr = ini.ReadString("RAPORT", "PathFolderImportRpr", "ImportRpt");
  EnableImportRpr = ini.ReadBool("RAPORT", "EnableImportRpr", false);

  ResetTime = ParseTime(ini.ReadString("Reset", "Time", ""), 3 * 3600);
  ResetEnabled = Byte(ini.ReadInteger("Reset", "Enabled", 0));
  LastResetDate = ParseDate(ini.ReadString("Reset", "LastResetDate", ""), Today());
  RebootCommand = ini.ReadString("Reset", "RebootCommand", "systemctl reboot");

  ExternTableEnable = ini.ReadBool("EXTERN_TABLE", "Enable", false);
  HOST = ini.ReadString("EXTERN_TABLE", "HOST", "127.0.0.1");

  ServeLocationQuestion = ini.ReadBool("LocationData", "ServeLocationQuestion", false);
  LocationQuestionStepTime = static_cast<int>(ini.ReadInteger("LocationData", "LocationQuestionStepTime", 3000));

  service_hash_.clear();
  if (auto bytes = ReadFileBytes(PasswordPath())) service_hash_ = Trim(*bytes);

  VoziPort = static_cast<uint16_t>(ini.ReadInteger("Vozi", "Port", 8090));
  CntRec = static_cast<uint16_t>(ini.ReadInteger("Vozi", "CntRec", 300));

  COM.clear();
  for (const auto& key : ini.ReadSection("Serial")) {
    if (key.size() < 4 || !EqualsNoCase(key.substr(0, 3), "COM")) continue;
    const std::string digits = key.substr(3);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 3) continue;
    COM[std::stoi(digits)] = ini.ReadString("Serial", key, "");
  }
  ConsoleBind = ini.ReadString("Console", "Bind", "127.0.0.1");
  ConsolePort = static_cast<uint16_t>(ini.ReadInteger("Console", "Port", 8088));
  MakerWebPage = ini.ReadString("Console", "MakerWebPage", "");
  SupportMail = ini.ReadString("Console", "SupportMail", "");
}

void TKonfiguracja::SaveBlock(TIniFile& ini) {
  ini.WriteInteger("Window", "WidthGroups", WidthGroups);
  ini.WriteInteger("Window", "WindowWidth", WindowWidth);
  ini.WriteInteger("Window", "WindowHeight", WindowHeight);
  ini.WriteInteger("Window", "WindowTop", WindowTop);
  ini.WriteInteger("Window", "WindowLeft", WindowLeft);
  ini.WriteInteger("Window", "WindowState", WindowState);

  if (!IrdaMode()) {
    ini.WriteInteger("Main", "NrVKT", NrVKT);
    ini.WriteInteger("Main", "GroupsCount", GroupsCount);
    ini.WriteInteger("Main", "FirstGroup", FirstGroup);
  }
  for (int t = 1; t <= GroupsCount && t < kGroupSlots; ++t) {
    const int g = FirstGroup + t - 1;
    ini.WriteInteger("Main", Key("Group", g), Group[t]);
    ini.WriteInteger("Main", Key("PriorGroup", g), PriorGroup[t]);
    ini.WriteBool("Main", Key("FileGroup", g), FileGroup[t]);
    ini.WriteString("Main", Key("NameGroup", g), NameGroup[t]);
  }
  ini.WriteInteger("Main", "IloscPortLCD", IloscPortLCD);
  ini.WriteBool("Main", "VktKztNorden", VktKztNorden);
  for (int i = 0; i < kPorts; ++i) {
    const int p = i + 1;
    ini.WriteInteger("Main", Key("PortCom", p), PortCom[i]);
    if (!IrdaMode()) ini.WriteString("Main", Key("Port", p, "Groups"), JoinCommas(PortGroups[i]));
    if (!ini.ValueExists("Main", Key("Port", p, "Name"))) ini.WriteString("Main", Key("Port", p, "Name"), PortName[i]);
    ini.WriteInteger("Main", Key("Port", p, "CntAnswerLocalizer"), PortCntAnswerLocalizer[i]);
  }
  if (!IrdaMode()) {
    for (int i = 0; i < kPorts; ++i) {
      ini.WriteBool("Main", Key("Port", i + 1, "Programuj"), PortProgramuj[i]);
      ini.WriteBool("Main", Key("Port", i + 1, "Lokalizacja"), PortLokalizacja[i]);
    }
  }
  ini.WriteString("Main", "Language", Language);
  ini.WriteInteger("Main", "Start", Start);
  ini.WriteInteger("Main", "GetRaport", GetRaport);
  ini.WriteInteger("Main", "ClearRaport", ClearRaport);
  ini.WriteInteger("Main", "SynchronizeKBXTime", SynchronizeKBXTime);
  ini.WriteBool("Main", "TylkoJedenRaport", TylkoJedenRaport);
  ini.WriteInteger("Main", "MinProcentRap", MinProcentRap);
  ini.WriteBool("Main", "ShowSetupKBX3kP", ShowSetupKBX3kP);
  ini.WriteInteger("Main", "TimeSaveDataVehicle", TimeSaveDataVehicle);
  ini.WriteBool("Main", "Irda", IrdaMode());
  ini.WriteBool("Main", "DriveUSB", DriveUSB);
  ini.WriteBool("Main", "ObslugaErrProgTR", ObslugaErrProgTR);
  ini.WriteBool("Main", "NoProgRJ", NoProgRJ);
  ini.WriteBool("Main", "ProgFullBus", ProgFullBus);
  if (MasterPasswordHash.empty()) MasterPasswordHash = HashPassword(kMasterPasswordDefault);
  ini.WriteString("Main", "MasterPasswordHash", MasterPasswordHash);

  ini.WriteString("Paths", "Raporty", Raporty);
  ini.WriteString("Paths", "BBox", BBox);
  ini.WriteString("Paths", "SRap", SRap);
  ini.WriteString("Paths", "Logi", Logi);
  ini.WriteString("Paths", "RJ", RJ);
  ini.WriteString("Paths", "Taryfy", Taryfy);
  ini.WriteString("Paths", "Czarne listy", CzarneListy);
  ini.WriteString("Paths", "Linie dodatkowe", LinieDodatkowe);
  ini.WriteString("Paths", "Reklamy", Reklamy);
  ini.WriteString("Paths", "ReklamyPojazd", ReklamyPojazd);
  ini.WriteString("Paths", "Bitmapy", Bitmapy);
  ini.WriteString("Paths", "Resources", Resources);
  ini.WriteString("Paths", "Firmware", Firmware);
  ini.WriteString("Paths", "MP3", MP3);
  ini.WriteString("Paths", "MOTE", MOTE);
  ini.WriteString("Paths", "LinePlanner", LinePlanner);
  ini.WriteString("Paths", "TestDir", TestDir);
  ini.WriteString("Paths", "MOTE_Mask", MOTE_Mask);

  ini.WriteInteger("Transmision", "FFCount", FFCount);
  ini.WriteInteger("Transmision", "CRCMode", CRCMode);
  ini.WriteInteger("Transmision", "MaxErrorNumber", MaxErrorNumber);
  ini.WriteInteger("Transmision", "BlockTime", BlockTime);
  ini.WriteInteger("Transmision", "PortResetCzas", PortResetCzas);
  ini.WriteInteger("Transmision", "RxBuforTimeout", RxBuforTimeout);
  ini.WriteBool("Transmision", "FastRS232", FastRS232);
  ini.WriteInteger("Transmision", "AddTOut", AddTOut);
  ini.WriteInteger("Transmision", "DivTimeCounter", DivTimeCounter);
  if (!IrdaMode())
    for (int i = 0; i < kPorts; ++i) ini.WriteString("Transmision", Key("DivTimePort", i + 1), JoinCommas(DivTimePort[i]));
  ini.WriteBool("Transmision", "EraseReklama", EraseReklama);
  ini.WriteInteger("Transmision", "Kod_Zuzoduriro", Kod_Zuzoduriro);
  if (Kod_Zuzoduriro < 0) Kod_Zuzoduriro = 1;
  if (Kod_Zuzoduriro > 2) Kod_Zuzoduriro = 2;
  ini.WriteInteger("Transmision", "EraseFilesNewBus", EraseFilesNewBus);
  ini.WriteBool("Transmision", "MultipleWriteData", MultipleWriteData);
  ini.WriteBool("Transmision", "Bank3RJ", Bank3RJ);
  // Stored in seconds, as read.
  ini.WriteInteger("Transmision", "MinTimeBetweenGetConfig", MinTimeBetweenGetConfig * 2LL);
  ini.WriteInteger("Transmision", "MinTimeBetweenGetMP3List", MinTimeBetweenGetMP3List * 2LL);
  ini.WriteInteger("Transmision", "MinTimeBetweenGetMOTEList", MinTimeBetweenGetMOTEList * 2LL);

  ini.WriteInteger("BBox", "MaxFrameBBox", MaxFrameBBox);
  ini.WriteInteger("RAPORT", "MinHourGetRaport", MinHourGetRaport);
  ini.WriteString("RAPORT", "PathFolderImportRpr", PathFolderImportRpr);
  ini.WriteBool("RAPORT", "EnableImportRpr", EnableImportRpr);
  ini.WriteInteger("Reset", "Enabled", ResetEnabled);
  ini.WriteString("Reset", "Time", TimeText(ResetTime));
  ini.WriteString("Reset", "LastResetDate", DateText(LastResetDate));
  ini.WriteString("Reset", "RebootCommand", RebootCommand);
  ini.WriteBool("EXTERN_TABLE", "Enable", ExternTableEnable);
  ini.WriteString("EXTERN_TABLE", "HOST", HOST);
  ini.WriteBool("LocationData", "ServeLocationQuestion", ServeLocationQuestion);
  ini.WriteInteger("LocationData", "LocationQuestionStepTime", LocationQuestionStepTime);

  for (const auto& [n, device] : COM) ini.WriteString("Serial", Key("COM", n), device);
  for (int i = 0; i < kPorts; ++i)
    if (!ini.ValueExists("Serial", Key("COM", PortCom[i]))) ini.WriteString("Serial", Key("COM", PortCom[i]), ComDevice(PortCom[i]));
  ini.WriteString("Console", "Bind", ConsoleBind);
  ini.WriteInteger("Console", "Port", ConsolePort);
  ini.WriteString("Console", "MakerWebPage", MakerWebPage);
  ini.WriteString("Console", "SupportMail", SupportMail);
}

bool TKonfiguracja::Save(bool /*flag*/) {
  TIniFile ini(ini_path_);
  {
    TIniFile::Batch batch(ini);
    try {
      SaveBlock(ini);
    } catch (const std::exception& e) {
      Log(std::string(e.what()) + "\r\n" + Text(text::kConfigurationNotSaved), kError);
    }
    ini.WriteInteger("Vozi", "Port", VoziPort);
    ini.WriteInteger("Vozi", "CntRec", CntRec);
    ini.WriteString("Main", "VktVersion", version_);
  }
  if (!ini.LastWriteOk()) {
    Log("Błąd otwarcia pliku ini", kError);
    return false;
  }
  VktVersion = version_;
  if (!service_hash_.empty() && !WritePrivateFile(PasswordPath(), service_hash_ + "\n"))
    Log(Text(text::kServicePasswordNotStored), kError);
  if (auto bytes = ReadFileBytes(ini_path_); !bytes || !WriteFileAtomic(BackupPath(), *bytes))
    Log("Błąd zapisu kopii pliku ini", kError);
  return true;
}

bool TKonfiguracja::HasServicePassword() const { return !service_hash_.empty(); }

bool TKonfiguracja::CheckServicePassword(std::string_view text) const {
  return VerifyPassword(service_hash_, text);
}

bool TKonfiguracja::SetServicePassword(std::string_view text) {
  if (text.empty()) {
    std::error_code ec;
    std::filesystem::remove(PasswordPath(), ec);
    service_hash_.clear();
    return !ec;
  }
  std::string hash = HashPassword(text);
  if (hash.empty() || !WritePrivateFile(PasswordPath(), hash + "\n")) {
    Log(Text(text::kServicePasswordNotStored), kError);
    return false;
  }
  service_hash_ = std::move(hash);
  return true;
}

bool TKonfiguracja::CheckMasterPassword(std::string_view text) const {
  if (MasterPasswordHash.empty()) return EqualsConstantTime(text, kMasterPasswordDefault);
  return VerifyPassword(MasterPasswordHash, text);
}

}  // namespace vkt
