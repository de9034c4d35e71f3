/*
 * Reads and writes the server settings by walking the ConfigKeys table. Load merges in the backup
 * when its version differs, drops obsolete keys, reads each row through ForEachKey and ReadKey,
 * then derives fields from what was read. Save walks the table twice with WriteKey inside one
 * batch, then rewrites the password file and copies the INI file over the backup. The service
 * password is kept only as a hash in its own owner-only file.
 */
#include "vkt/core/konfiguracja.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "common/flush_folder.h"
#include "common/ini.h"
#include "common/stray_temporaries.h"
#include "common/text.h"
#include "vkt/core/konfiguracja_keys.h"
#include "vkt/core/password_hash.h"
#include "vkt/core/texts.h"

namespace vkt {

namespace {

constexpr int kError = 11;  // monitor, day file and error list

// Items are trimmed and empty ones are dropped: "a, ,b," gives {"a","b"}. Letting start reach
// text.size() takes the item after the last comma.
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
  // The trailing %c catches extra characters: "7:05" gives 25500, "7:05:30" gives 25530, and
  // "7:05:30x" gives def.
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
  // A trailing character makes four fields and gives def; date.ok() turns an impossible day, such
  // as day 32, into def.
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

// Replaces the file with owner-only permissions from the first byte on.
bool WritePrivateFile(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path tmp = TemporaryNameOf(path);
  // The mode given with O_CREAT applies only to a new file, so fchmod also narrows a leftover
  // temporary file.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // fsync and close run even after a failed write. The data is on disk before rename gives it the
  // real name, and any failure removes the temporary file.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok && FlushFolderOf(path);
}

// A value read from the file into the row's field; a field of another type is a fault of the table.
template <typename V>
void Assign(const ConfigKey::Field& field, V value) {
  // Any arithmetic value enters an integral field by static_cast, so 300 put into a uint8_t field
  // becomes 44. Other fields need the exact type, and a mismatch throws when the row is read.
  std::visit([&](auto* f) {
    using F = std::remove_pointer_t<decltype(f)>;
    if constexpr (std::is_integral_v<F> && std::is_arithmetic_v<V>) *f = static_cast<F>(value);
    else if constexpr (std::is_same_v<F, V>) *f = std::move(value);
    else throw std::logic_error("settings table: the field does not fit the key's type");
  }, field);
}

std::string Substituted(std::string text, int number) {
  if (const size_t hash = text.find('#'); hash != std::string::npos) text.replace(hash, 1, std::to_string(number));
  return text;
}

// Calls fn(row, index) for every key in table order; rows of one repeating kind that follow each
// other run as one loop, index by index.
template <typename Fn>
void ForEachKey(TKonfiguracja& k, std::span<const ConfigKey> rows, Fn fn) {
  for (size_t begin = 0; begin < rows.size();) {
    size_t end = begin + 1;
    // A kOnce row is a group of one; a repeating row gathers the following rows of its kind until
    // one marked kNewLoop.
    if (rows[begin].each != ConfigKey::Each::kOnce)
      while (end < rows.size() && rows[end].each == rows[begin].each && !rows[end].Has(ConfigKey::kNewLoop)) ++end;
    const int first = rows[begin].First();
    // Count(k) is taken after every earlier row has run, so it sees the values those rows read.
    const int count = rows[begin].Count(k);
    // Rows A and B with First 1 and Count 2 run as A1, B1, A2, B2.
    for (int i = first; i < first + count; ++i)
      for (size_t r = begin; r < end; ++r) fn(rows[r], i);
    begin = end;
  }
}

void ReadKey(TKonfiguracja& k, const TIniFile& ini, const ConfigKey& row, int i) {
  using Type = ConfigKey::Type;
  const ConfigKey::Field field = row.field(k, i);
  const std::string key = row.KeyName(k, i);
  const int number = row.Number(k, i);
  // The default text is the computed value, or the text with '#' replaced by the row number;
  // kDefaultIsNumber also makes that number the numeric default.
  const std::string text = row.computed ? row.computed(k) : Substituted(row.text, number);
  const long long def = row.Has(ConfigKey::kDefaultIsNumber) ? number : row.number;
  auto set = [&](auto value) { Assign(field, std::move(value)); };
  // In IrDA mode these rows are value-initialised instead of read, so Irda must come from an
  // earlier row.
  if (row.Has(ConfigKey::kLoadUnlessIrda) && k.IrdaMode()) {
    std::visit([](auto* f) { *f = {}; }, field);
  } else {
    switch (row.type) {
      case Type::kNumber:
      case Type::kFlag: {
        const long long v = ini.ReadInteger(row.section, key, def);
        set(row.rule ? row.rule(v) : v);
        break;
      }
      case Type::kBool: set(ini.ReadBool(row.section, key, def != 0)); break;
      case Type::kString: set(ini.ReadString(row.section, key, text)); break;
      case Type::kPath: set(PathValue(ini.ReadString(row.section, key, text))); break;
      case Type::kList: set(SplitCommas(ini.ReadString(row.section, key, text))); break;
      case Type::kTime: set(ParseTime(ini.ReadString(row.section, key, ""), static_cast<int>(def))); break;
      case Type::kDate: set(ParseDate(ini.ReadString(row.section, key, ""), Today())); break;
      case Type::kInterval: {
        // The file holds seconds and memory holds two-second units: 60 and 61 both give 30, and
        // more than 43200 units, a day, gives 0.
        const long long units = ini.ReadInteger(row.section, key, def) / 2;
        set(units > 43200 ? 0 : static_cast<int>(units));
        break;
      }
      case Type::kVersion: set(ini.ReadString(row.section, key, "")); break;
      case Type::kDevices: {
        auto& devices = *std::get<std::map<int, std::string>*>(field);
        devices.clear();
        // The prefix is the key up to its '#': for a key COM#, the section key com12 fills
        // devices[12], while COM1234 or COMx is skipped.
        const std::string prefix = std::string(row.key).substr(0, std::string_view(row.key).find('#'));
        for (const auto& name : ini.ReadSection(row.section)) {
          if (name.size() <= prefix.size() || !EqualsNoCase(name.substr(0, prefix.size()), prefix)) continue;
          const std::string digits = name.substr(prefix.size());
          // Three digits at most keep stoi in range; digits is never empty, as the name is longer
          // than the prefix.
          if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 3) continue;
          devices[std::stoi(digits)] = ini.ReadString(row.section, name, "");
        }
        break;
      }
    }
  }
  if (row.after) row.after(k, i);
}

void WriteKey(TKonfiguracja& k, TIniFile& ini, const ConfigKey& row, int i) {
  using Type = ConfigKey::Type;
  // kReadOnly rows are never written; kSaveUnlessIrda rows keep the file's value in IrDA mode, and
  // kWriteIfMissing rows only add an absent key.
  if (row.Has(ConfigKey::kReadOnly) || (row.Has(ConfigKey::kSaveUnlessIrda) && k.IrdaMode())) return;
  const std::string key = row.KeyName(k, i);
  if (row.Has(ConfigKey::kWriteIfMissing) && ini.ValueExists(row.section, key)) return;
  if (row.beforeSave) row.beforeSave(k);
  const ConfigKey::Field field = row.field(k, i);
  auto number = [&] {
    return std::visit([](auto* f) -> long long {
      using F = std::remove_pointer_t<decltype(f)>;
      if constexpr (std::is_integral_v<F>) return static_cast<long long>(*f);
      else throw std::logic_error("settings table: a number key on a field that is no number");
    }, field);
  };
  switch (row.type) {
    case Type::kNumber: ini.WriteInteger(row.section, key, number()); break;
    case Type::kBool:
    case Type::kFlag: ini.WriteBool(row.section, key, number() != 0); break;
    case Type::kString:
    case Type::kPath: ini.WriteString(row.section, key, *std::get<std::string*>(field)); break;
    case Type::kList: ini.WriteString(row.section, key, JoinCommas(*std::get<std::vector<std::string>*>(field))); break;
    case Type::kTime: ini.WriteString(row.section, key, TimeText(static_cast<int>(number()))); break;
    case Type::kDate:
      ini.WriteString(row.section, key, DateText(*std::get<std::chrono::year_month_day*>(field)));
      break;
    // Stored in seconds, as read.
    case Type::kInterval: ini.WriteInteger(row.section, key, number() * 2); break;
    // The running version is written, not the field's value.
    case Type::kVersion: ini.WriteString(row.section, key, k.OwnVersion()); break;
    case Type::kDevices: {
      const auto& devices = *std::get<std::map<int, std::string>*>(field);
      for (const auto& [n, device] : devices) ini.WriteString(row.section, Substituted(row.key, n), device);
      // Every port's device is in the file, so that it can be edited there.
      for (int p = 0; p < TKonfiguracja::kPorts; ++p) {
        // A port whose COM number has no device entry gets ComDevice's default: COM number 3 gives
        // /dev/ttyS2.
        const std::string name = Substituted(row.key, k.PortCom[p]);
        if (!ini.ValueExists(row.section, name)) ini.WriteString(row.section, name, k.ComDevice(k.PortCom[p]));
      }
      break;
    }
  }
  if (row.afterSave) row.afterSave(k);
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
  // A backup from the running version is skipped; otherwise each of its keys is copied over the
  // INI file, and keys found only in the INI file stay.
  if (backup.ReadString("Main", "VktVersion", "") == version_) return;
  TIniFile ini(ini_path_);
  TIniFile::Batch batch(ini);
  for (const auto& section : backup.ReadSections())
    for (const auto& key : backup.ReadSection(section))
      ini.WriteString(section, key, backup.ReadString(section, key, ""));
}

void TKonfiguracja::Load() {
  // The merge comes first so that the table reads the restored values.
  RestoreBackup();
  TIniFile ini(ini_path_);
  {
    TIniFile::Batch batch(ini);
    // The batch ends with its block, so the deletions are done before the table is read.
    for (int i = 1; i <= 4; ++i) ini.DeleteKey("Main", "Port" + std::to_string(i) + "IP");
    ini.DeleteKey("TWX5000", "EnableTWX");
    ini.EraseSection("TWX5000");
  }
  ForEachKey(*this, ConfigKeys(), [&](const ConfigKey& row, int i) { ReadKey(*this, ini, row, i); });

  VehicleCount = 0;
  for (int t = 1; t <= GroupsCount; ++t) VehicleCount += Group[t];
  // RJ1 and RJ2 share the RJ folder, TR1 and TR2 the Taryfy folder; only index 9, TBL/MOTE, gets a
  // mask.
  const std::string* sources[kFileKinds] = {&RJ, &RJ, &Taryfy, &Taryfy, &CzarneListy, &Reklamy,
                                            &LinieDodatkowe, &Bitmapy, &MP3, &MOTE, &Resources, &Firmware};
  for (int k = 0; k < kFileKinds; ++k) {
    SourcePath[k] = *sources[k];
    SourceMask[k].clear();
  }
  SourceMask[9] = MOTE_Mask;

  service_hash_.clear();
  // Trim drops the line break Save writes; without the file there is no service password.
  if (auto bytes = ReadFileBytes(PasswordPath())) service_hash_ = Trim(*bytes);

  // Minutes become milliseconds: 5 gives 300000; with 0 the timer fields keep their values.
  if (PortResetCzas != 0) {
    PortResetTimerEnabled = true;
    PortResetTimerInterval = PortResetCzas * 60000;
  }
  LocationServerPort[0] = VoziPort;
  LocationServerPort[1] = static_cast<uint16_t>(VoziPort - 1);
}

bool TKonfiguracja::Save(bool /*flag*/) {
  TIniFile ini(ini_path_);
  {
    TIniFile::Batch batch(ini);
    auto write = [&](bool afterBlock) {
      ForEachKey(*this, ConfigKeys(), [&](const ConfigKey& row, int i) {
        if (row.Has(ConfigKey::kAfterBlock) == afterBlock) WriteKey(*this, ini, row, i);
      });
    };
    // A first-pass exception ends that pass and is logged, but the second pass still runs; an
    // exception from the second pass leaves Save.
    try {
      write(false);
    } catch (const std::exception& e) {
      Log(std::string(e.what()) + "\r\n" + Text(text::kConfigurationNotSaved), kError);
    }
    write(true);
  }
  // Checked after the batch ends; on failure VktVersion, the password file and the backup stay
  // untouched.
  if (!ini.LastWriteOk()) {
    Log("Błąd otwarcia pliku ini", kError);
    return false;
  }
  VktVersion = version_;
  // A password file failure is only logged; Save still returns true.
  if (!service_hash_.empty() && !WritePrivateFile(PasswordPath(), service_hash_ + "\n"))
    Log(Text(text::kServicePasswordNotStored), kError);
  // The backup is copied from the bytes just written, so it holds the saved file.
  if (auto bytes = ReadFileBytes(ini_path_); !bytes || !WriteFileAtomic(BackupPath(), *bytes))
    Log("Błąd zapisu kopii pliku ini", kError);
  return true;
}

bool TKonfiguracja::HasServicePassword() const { return !service_hash_.empty(); }

bool TKonfiguracja::CheckServicePassword(std::string_view text) const {
  return VerifyPassword(service_hash_, text);
}

bool TKonfiguracja::SetServicePassword(std::string_view text) {
  // Removing a file that does not exist is no error, so clearing an unset password returns true.
  if (text.empty()) {
    std::error_code ec;
    std::filesystem::remove(PasswordPath(), ec);
    service_hash_.clear();
    return !ec;
  }
  std::string hash = HashPassword(text);
  // An empty hash counts as failure; memory takes the hash only after the file holds it, here and
  // in SetServicePasswordHash.
  if (hash.empty() || !WritePrivateFile(PasswordPath(), hash + "\n")) {
    Log(Text(text::kServicePasswordNotStored), kError);
    return false;
  }
  service_hash_ = std::move(hash);
  return true;
}

bool TKonfiguracja::SetServicePasswordHash(const std::string& hash) {
  if (hash.empty() || !WritePrivateFile(PasswordPath(), hash + "\n")) {
    Log(Text(text::kServicePasswordNotStored), kError);
    return false;
  }
  service_hash_ = hash;
  return true;
}

bool TKonfiguracja::CheckMasterPassword(std::string_view text) const { return MasterPasswordMatches(MasterPasswordHash, text); }

bool MasterPasswordMatches(const std::string& hash, std::string_view text) {
  // An empty hash stands for the built-in default, compared in constant time.
  if (hash.empty()) return EqualsConstantTime(text, kMasterPasswordDefault);
  return VerifyPassword(hash, text);
}

// True for an empty hash and for any hash of the default text.
bool MasterPasswordIsDefault(const std::string& hash) { return MasterPasswordMatches(hash, kMasterPasswordDefault); }

}  // namespace vkt
