// The server's settings: one INI file in the depot folder, its backup copy, and the service
// password file beside it. Fields are named after their INI keys; per-port arrays are indexed by
// port - 1 (port 1 is [0]), per-group arrays by group position (1 … GroupsCount, 0 is the
// all-groups view). Which key fills which field, with its default and normalisation, is the table
// of konfiguracja_keys.cpp: a new key is a field here and one row there.
// Load, Save and the password setters: main thread only. Other threads read the fields that are
// fixed after Load without a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vkt {

class TKonfiguracja {
 public:
  static constexpr int kPorts = 8;
  static constexpr int kGroupSlots = 33;
  static constexpr int kFileKinds = 12;
  static constexpr int kMaxRaportTimes = 100;
  // Headless: the window defaults assume a full-HD screen.
  static constexpr int kScreenWidth = 1920;
  static constexpr int kScreenHeight = 1080;

  // Where a message for the event log goes (text, entry kind); may be empty.
  using LogSink = std::function<void(const std::string& text, int kind)>;

  // iniPath: "<depot>/vkt.ini"; the backup is the same path with ".ini_bck", the service password
  // file "vkt.pwd" beside it. version: the running program's version text ("2.0.0.1").
  TKonfiguracja(std::filesystem::path iniPath, std::string version);

  // Backup restore, obsolete entries, every section in order, the password file.
  void Load();
  // Writes everything back in one file write, then copies the INI file over the backup.
  // The flag does not change what is written. Returns false when the INI file could not be written.
  bool Save(bool flag = false);

  void SetLogSink(LogSink sink) { log_ = std::move(sink); }
  // Language text n, for the save failure messages (texts 103 and 104); may be empty.
  using TextSource = std::function<std::string(int n)>;
  void SetTextSource(TextSource texts) { texts_ = std::move(texts); }

  const std::filesystem::path& IniPath() const { return ini_path_; }
  std::filesystem::path BackupPath() const;
  std::filesystem::path PasswordPath() const;
  const std::string& OwnVersion() const { return version_; }

  bool IrdaMode() const { return Irda != 0; }
  // The serial device of a COM number: [Serial] COM<n>, default "/dev/ttyS<n-1>".
  std::string ComDevice(int comNumber) const;

  // The service password, kept only as a salted hash in "vkt.pwd" (mode 0600).
  bool HasServicePassword() const;
  bool CheckServicePassword(std::string_view text) const;
  // An empty text removes the password. False when the file could not be written.
  bool SetServicePassword(std::string_view text);
  // The hash string itself, for checks that run on another thread (a copy taken on the main thread).
  const std::string& ServicePasswordHash() const { return service_hash_; }
  // Stores a hash made elsewhere (off the main loop). False when the file could not be written.
  bool SetServicePasswordHash(const std::string& hash);
  // The master password, kept as a hash in [Main] MasterPasswordHash.
  bool CheckMasterPassword(std::string_view text) const;

  // ---- [Window]
  int WidthGroups = 0;
  int WindowWidth = 0;
  int WindowHeight = 0;
  int WindowTop = 0;
  int WindowLeft = 0;
  int WindowState = 0;  // 0 normal, 1 minimised, 2 maximised

  // ---- [Main] identity and groups
  std::string Namevkt[6];  // Name1vkt … Name6vkt; never written
  std::string NameFileRaportVKT;  // computer name (15 characters at most) when empty
  uint8_t NrVKT = 0;
  uint8_t FirstGroup = 0;
  uint8_t GroupsCount = 0;
  uint8_t Group[kGroupSlots] = {};         // vehicles in the group at that position
  uint8_t PriorGroup[kGroupSlots] = {};
  bool FileGroup[kGroupSlots] = {};
  std::string NameGroup[kGroupSlots];
  int VehicleCount = 0;  // sum of Group[1 … GroupsCount]

  // ---- [Main] ports
  int IloscPortLCD = 0;
  uint8_t PortCom[kPorts] = {};
  std::vector<std::string> PortGroups[kPorts];  // Port<p>Groups split at commas
  std::string PortName[kPorts];                 // exactly 3 characters
  bool PortProgramuj[kPorts] = {};
  bool PortLokalizacja[kPorts] = {};
  uint8_t PortCntAnswerLocalizer[kPorts] = {};

  // ---- [Main] general
  std::string Language;
  int Start = 0;  // day log files opened so far
  uint8_t GetRaport = 0;
  uint8_t ClearRaport = 0;
  uint8_t SynchronizeKBXTime = 0;
  bool TylkoJedenRaport = false;
  uint8_t MinProcentRap = 0;
  bool ShowSetupKBX3kP = false;
  int TimeSaveDataVehicle = 0;
  int Irda = 0;
  bool DriveUSB = false;
  bool ObslugaErrProgTR = false;
  bool NoProgRJ = false;
  bool ProgFullBus = false;
  bool VktKztNorden = false;
  std::string VktVersion;          // as found in the file; Save writes OwnVersion()
  std::string MasterPasswordHash;  // libsodium password hash string

  // ---- [Paths], stored without trailing separators
  std::string Raporty;
  std::string Logi;
  std::string BBox;
  std::string SRap;       // special reports
  std::string SRapTally;  // second read of SRap, default BBox + "/Tally"
  std::string RJ;
  std::string Taryfy;
  std::string CzarneListy;     // key "Czarne listy"
  std::string LinieDodatkowe;  // key "Linie dodatkowe"
  std::string Reklamy;
  std::string ReklamyPojazd;
  std::string Bitmapy;
  std::string Resources;
  std::string Firmware;
  std::string MP3;
  std::string MOTE;
  std::string MOTE_Mask;
  std::string LinePlanner;
  std::string TestDir;
  // Per file kind in the kind order RJ1, RJ2, TR1, TR2, CL, RK, LD, BMP, MP3, TBL/MOTE, RES, FIRM.
  std::string SourcePath[kFileKinds];
  std::string SourceMask[kFileKinds];  // all empty but TBL/MOTE's

  // ---- [Transmision]
  uint8_t FFCount = 0;
  int CRCMode = 0;
  uint8_t MaxErrorNumber = 0;
  uint8_t BlockTime = 0;
  int CountRepeatWriteInit = 0;
  int CountRepeatReadInit = 0;
  int CountRepeatWrite = 0;
  int CountRepeatRead = 0;
  uint8_t PortResetCzas = 0;
  uint8_t TrLog = 0;
  uint8_t ScanLog = 0;
  uint8_t AddTOut = 0;
  uint8_t RxBuforTimeout = 0;
  bool FastRS232 = false;
  int DivTimeCounter = 0;
  std::vector<std::string> DivTimePort[kPorts];  // without the port itself; empty in IrDA mode
  bool EraseReklama = false;
  int CntRepeatProgBusyRJ = 0;
  int Kod_Zuzoduriro = 0;
  int EraseFilesNewBus = 0;
  bool MultipleWriteData = false;
  bool Bank3RJ = false;
  // Two-second units in memory (stored in seconds); 0 means no minimum interval.
  int MinTimeBetweenGetConfig = 0;
  int MinTimeBetweenGetMP3List = 0;
  int MinTimeBetweenGetMOTEList = 0;

  // ---- [BBox]
  uint16_t MaxFrameBBox = 0;

  // ---- [RAPORT]
  int RaportCount = 0;              // key Count
  std::vector<int> RaportTime;      // keys Time<n>: seconds of the day, 0 = no time set
  int MinHourGetRaport = 0;
  std::string PathFolderImportRpr;
  bool EnableImportRpr = false;

  // ---- [Reset]
  int ResetTime = 0;          // key Time: seconds of the day
  uint8_t ResetEnabled = 0;   // key Enabled
  std::chrono::year_month_day LastResetDate{};
  std::string RebootCommand;

  // ---- [EXTERN_TABLE]
  bool ExternTableEnable = false;  // key Enable
  std::string HOST;

  // ---- [LocationData]
  bool ServeLocationQuestion = false;
  int LocationQuestionStepTime = 0;

  // ---- [Vozi]
  uint16_t VoziPort = 0;  // key Port
  uint16_t CntRec = 0;

  // ---- [Serial] COM<n> device paths, as read (ComDevice fills in the default)
  std::map<int, std::string> COM;

  // ---- [Console]
  std::string ConsoleBind;   // key Bind
  uint16_t ConsolePort = 0;  // key Port
  int SessionMinutes = 480;          // a login's lifetime
  bool LoopbackNeedsLogin = false;   // loopback clients sign in too
  std::string ConsoleCertificate;    // key Certificate: PEM file; with Key it switches to HTTPS
  std::string ConsoleKey;            // key Key: PEM file of the private key
  int ConsoleMaxConnections = 256;   // key MaxConnections: served at once in all
  int ConsoleMaxPerAddress = 16;     // key MaxConnectionsPerAddress: served at once from one address
  int ConsoleHeadSeconds = 5;        // key HeadSeconds: for a request head (and a TLS handshake)
  // The Help menu's web page (http or https) and support mail address; an empty one disables its item.
  std::string MakerWebPage;  // key MakerWebPage
  std::string SupportMail;   // key SupportMail
  // ---- [Api]
  std::string ApiKeyHash;  // key KeyHash: salted hash of the programs' key; only `vkt --new-api-key` writes it
  // ---- [History]
  int HistoryDays = 400;     // key Days: how long the vehicles' history is kept

  // ---- Set by Load for the main window
  bool PortResetTimerEnabled = false;
  int PortResetTimerInterval = 0;  // ms
  uint16_t LocationServerPort[2] = {};

 private:
  void Log(const std::string& text, int kind) const;
  std::string Text(int n) const;
  void RestoreBackup();

  std::filesystem::path ini_path_;
  std::string version_;
  std::string service_hash_;
  LogSink log_;
  TextSource texts_;
};

// Whether a text is the master password of this hash string (empty: the built-in default). Hashes:
// call it off the main loop.
bool MasterPasswordMatches(const std::string& hash, std::string_view text);
// Whether the master password of this hash string is still the built-in default.
bool MasterPasswordIsDefault(const std::string& hash);

}  // namespace vkt
