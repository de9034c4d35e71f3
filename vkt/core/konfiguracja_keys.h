// The keys of the settings file, listed once. Load reads them in table order, Save writes them in
// table order (a new file therefore lists them in this order), and the round-trip test saves and
// loads every one. Adding a key is one row in konfiguracja_keys.cpp beside its field in
// TKonfiguracja: section, key, type, default, normalisation, field.
// The table is constant: any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vkt {

class TKonfiguracja;

// The master password while [Main] MasterPasswordHash is empty.
inline constexpr const char* kMasterPasswordDefault = "KwTrivolen";

struct ConfigKey {
  enum class Type {
    kNumber,    // decimal integer
    kBool,      // "1"/"0"
    kFlag,      // an integer read as is and written as "1"/"0"
    kString,
    kPath,      // "\" becomes "/", no trailing separator
    kList,      // comma-separated items, blanks around an item dropped
    kTime,      // "HH:MM:SS", held as seconds of the day
    kDate,      // "YYYY-MM-DD", default today
    kInterval,  // seconds in the file, two-second units in memory; above 43200 units means none (0)
    kVersion,   // read as found, written as the running program's version
    kDevices,   // every key COM<n> of the section, held by n
  };
  // Which keys a row stands for; '#' in the key is the number.
  enum class Each {
    kOnce,        // one key, index 0
    kPort,        // numbers 1 … 8, index number − 1
    kGroup,       // positions t = 1 … GroupsCount (index t), number FirstGroup + t − 1
    kName,        // numbers 1 … 6, index number − 1
    kRaportTime,  // numbers 1 … RaportCount, index number − 1
  };
  enum Flag : unsigned {
    kReadOnly = 1,          // never written
    kSaveUnlessIrda = 2,    // not written in IrDA mode
    kLoadUnlessIrda = 4,    // not read in IrDA mode: the field stays 0 / empty
    kWriteIfMissing = 8,    // written only when the key is not in the file yet
    kAfterBlock = 16,       // written after the guarded block, so a failure there does not lose it
    kDefaultIsNumber = 32,  // the default is the key's number
    kNewLoop = 64,          // starts a loop of its own although the row before repeats alike
  };
  using Field = std::variant<int*, uint8_t*, uint16_t*, bool*, std::string*, std::vector<std::string>*,
                             std::chrono::year_month_day*, std::map<int, std::string>*>;

  const char* section;
  const char* key;
  Type type = Type::kNumber;
  Each each = Each::kOnce;
  long long number = 0;      // default of numbers, flags, times (seconds of the day)
  const char* text = "";     // default of texts; '#' is the key's number
  unsigned flags = 0;
  // Normalisation of a number as read from the file (before it is narrowed to the field).
  long long (*rule)(long long) = nullptr;
  // Normalisation after the read that a number rule cannot express.
  void (*after)(TKonfiguracja&, int index) = nullptr;
  // Computed default of a text (overrides text).
  std::string (*computed)(const TKonfiguracja&) = nullptr;
  // Run before the row is written / after it was written.
  void (*beforeSave)(TKonfiguracja&) = nullptr;
  void (*afterSave)(TKonfiguracja&) = nullptr;
  Field (*field)(TKonfiguracja&, int index) = nullptr;

  bool Has(Flag f) const { return (flags & f) != 0; }
  // How many keys the row stands for in this configuration, and the number of the index-th.
  int Count(const TKonfiguracja& k) const;
  int Number(const TKonfiguracja& k, int index) const;
  // The index of the first key: 1 for groups (position 0 is the all-groups view), else 0.
  int First() const { return each == Each::kGroup ? 1 : 0; }
  std::string KeyName(const TKonfiguracja& k, int index) const;
};

std::span<const ConfigKey> ConfigKeys();

}  // namespace vkt
