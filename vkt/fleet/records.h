// The vehicle register's records: the file set entries, the vehicle parameter record and the
// vehicle's three stored blocks, with their exact packed layouts. In memory they are plain
// structs; they reach bytes only through the Read/Write functions below, which put every field
// at its offset in the byte order asked for (the server's own files are little-endian, whatever
// comes from a vehicle is high byte first).
// Plain values: any thread, guarded by whoever owns the copy.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "vkt/fleet/byte_order.h"

namespace vkt {

inline constexpr int kPortCount = 8;          // ports 1 … 8
inline constexpr int kGroupPositions = 33;    // position 0 (all groups) and 1 … 32
inline constexpr int kVehicleSlots = 256;     // slot = address - 1
inline constexpr int kFileKinds = 12;

// One file of a file set: name (empty when none), date word, version number of the day.
struct sPlik {
  std::string name;
  uint16_t date = 0;
  uint8_t number = 0;
  bool operator==(const sPlik&) const = default;
  // date word × 256 + number: the order in which versions compare.
  uint32_t Version() const { return uint32_t(date) << 8 | number; }
};
// Packed size with the name as a 4-byte reference.
inline constexpr size_t kPlikSize = 7;

// A file set: one entry per file kind.
using sWszystkiePliki = std::array<sPlik, kFileKinds>;
inline constexpr size_t kWszystkiePlikiSize = kFileKinds * kPlikSize;
static_assert(kWszystkiePlikiSize == 84);

// Low three bits of the type word: which file set applies to the vehicle.
namespace file_set {
inline constexpr uint16_t kGeneral = 0;
inline constexpr uint16_t kTest = 1;
inline constexpr uint16_t kOwn = 2;
inline constexpr uint16_t kGroup = 4;
inline constexpr uint16_t kGroupTest = 5;
inline constexpr uint16_t kSelectorMask = 0x0007;
}  // namespace file_set

// The vehicle type: type word and the vehicle's own file set.
struct TTypPojazdu {
  uint16_t typ = 0;
  sWszystkiePliki pliki{};
  bool operator==(const TTypPojazdu&) const = default;
};
inline constexpr size_t kTypPojazduSize = 2 + kWszystkiePlikiSize;
static_assert(kTypPojazduSize == 86);

// A version as the blocks store it: date word then number byte (3 bytes).
struct sWersja {
  uint16_t date = 0;
  uint8_t number = 0;
  bool operator==(const sWersja&) const = default;
  uint32_t Version() const { return uint32_t(date) << 8 | number; }
};

// Status word bits of the parameter record.
namespace status_bit {
inline constexpr uint16_t kReportAvailable = 1u << 0;
inline constexpr uint16_t kReportDemanded = 1u << 1;
inline constexpr uint16_t kRunsBank1 = 1u << 4;
inline constexpr uint16_t kRunsBank2 = 1u << 5;
inline constexpr uint16_t kAlarm = 1u << 6;
inline constexpr uint16_t kHeldBack = 1u << 7;  // set by the server
inline constexpr uint16_t kAsksBank1 = 1u << 8;
inline constexpr uint16_t kAsksBank2 = 1u << 10;
inline constexpr uint16_t kReadConfig = 1u << 12;
inline constexpr uint16_t kBanks = kRunsBank1 | kRunsBank2;
}  // namespace status_bit

// The vehicle parameter record (106 bytes packed).
struct sParamPojazdu {
  uint8_t group = 0;        // 0
  uint8_t address = 0;      // 1, 1-based
  uint16_t PojNr = 0;       // 2, 0 = not yet known
  uint16_t status = 0;      // 4
  uint8_t inRange = 0;      // 6
  uint16_t aux = 0;         // 7, server-kept
  uint8_t answered = 0;     // 9
  uint8_t seen = 0;         // 10
  uint8_t mask = 0;         // 11
  uint8_t extra[3] = {};    // 12
  TTypPojazdu type;         // 15
  uint16_t line = 0;        // 101, 0 or 0xFFFF = none
  uint8_t brigade = 0;      // 103, bits 0-6 duty, bit 7 end of timetable
  uint16_t extraWord = 0;   // 104
  bool operator==(const sParamPojazdu&) const = default;
};
inline constexpr size_t kParamPojazduSize = 106;
// Offsets that other layouts copy as raw bytes.
inline constexpr size_t kParamHeadSize = 15;     // bytes 0 … 14
inline constexpr size_t kParamTailOffset = 101;  // bytes 101 … 105
inline constexpr size_t kParamTailSize = 5;
static_assert(kParamHeadSize + kTypPojazduSize + kParamTailSize == kParamPojazduSize);

// The 15 leading and 5 trailing bytes of the record (identical in the 106-byte record and in
// the data file's 1072-byte stored record).
void ReadParamHead(sParamPojazdu& r, std::span<const uint8_t> bytes15, ByteOrder order);
void WriteParamHead(const sParamPojazdu& r, std::span<uint8_t> bytes15, ByteOrder order);
void ReadParamTail(sParamPojazdu& r, std::span<const uint8_t> bytes5, ByteOrder order);
void WriteParamTail(const sParamPojazdu& r, std::span<uint8_t> bytes5, ByteOrder order);
// The 106-byte form. File names were memory references in it: they are written as four zero
// bytes and read back as empty names.
sParamPojazdu ReadParamPojazdu(std::span<const uint8_t> bytes, ByteOrder order);
std::array<uint8_t, kParamPojazduSize> WriteParamPojazdu(const sParamPojazdu& r, ByteOrder order);

// The configuration block a vehicle reports (61 bytes packed).
struct sKonfigPojazdu {
  char tekst1[8] = {};        // 0, controller text; "9." marks the KBX-3100P
  sWersja kind0;              // 8
  uint8_t b11 = 0;            // 11, cleared with the kind 0 number
  sWersja kind1;              // 12
  uint8_t b15 = 0;            // 15, cleared with the kind 1 number
  uint16_t w16 = 0;           // 16, shown in the details
  uint16_t w18 = 0;           // 18, shown in the details
  uint8_t r20[4] = {};        // 20
  sWersja kind2;              // 24
  sWersja kind3;              // 27
  sWersja kind4;              // 30
  uint16_t w33 = 0;           // 33, a word in the vehicle's byte order
  uint8_t r35[5] = {};        // 35
  char tekst2[8] = {};        // 40, second controller text
  uint8_t reportFill = 0;     // 48, percent
  sWersja kind7;              // 49
  uint8_t flags52 = 0;        // 52: bit 0 runs tariff bank 1, bit 1 bank 2, bit 2 report rule
  uint8_t family53 = 0;       // 53: bits 0-1 controller family
  uint8_t r54 = 0;            // 54
  sWersja kind10;             // 55
  sWersja kind11;             // 58
  bool operator==(const sKonfigPojazdu&) const = default;

  // The held version of kinds 0-4, 7, 10, 11; nullptr for the kinds kept in the bookkeeping.
  const sWersja* Held(int kind) const;
  sWersja* Held(int kind);
};
inline constexpr size_t kKonfigPojazduSize = 61;
sKonfigPojazdu ReadKonfigPojazdu(std::span<const uint8_t> bytes, ByteOrder order);
std::array<uint8_t, kKonfigPojazduSize> WriteKonfigPojazdu(const sKonfigPojazdu& k, ByteOrder order);

// The work-order block: one flag byte per pending request (48 bytes).
using sZlecenia = std::array<uint8_t, 48>;
inline constexpr size_t kZleceniaSize = 48;
static_assert(sizeof(sZlecenia) == kZleceniaSize);
namespace zlecenie {
inline constexpr int kWrite = 0;            // + kind: write the due file
inline constexpr int kReadConfig = 13;
inline constexpr int kDownloadReport = 14;
inline constexpr int kDeleteReport = 15;    // delete the report after download
inline constexpr int kDiffers = 17;         // + kind: out of date in the vehicle
inline constexpr int kDeleteAll = 30;       // + kind 0 … 5: delete all files of the kind
inline constexpr int kBlackBox1 = 43;
inline constexpr int kBlackBox2 = 44;
inline constexpr int kBlackBoxGuard = 45;
inline constexpr int kReadMp3List = 46;
inline constexpr int kReadMoteList = 47;
}  // namespace zlecenie

// The server's bookkeeping of a vehicle (261 bytes packed; version 1 had 173).
struct sStanPojazdu {
  struct Chwila {
    uint16_t date = 0;
    uint16_t time = 0;
    bool operator==(const Chwila&) const = default;
  };
  uint16_t checkDate = 0;        // 0, last configuration check
  uint16_t checkTime = 0;        // 2
  char portName[4] = {};         // 4, port that last took the vehicle into range
  Chwila written[30];            // 8, last write of kind k
  sWersja heldKind5;             // 128
  sWersja assignedKind5;         // 131
  uint8_t kind5ErasePending = 0; // 134
  sWersja heldKind6;             // 135
  uint16_t portDate[8] = {};     // 138, last contact per port
  uint16_t portTime[8] = {};     // 154
  char portTrail[32] = {};       // 170, 4 bytes per port
  uint8_t r202[16] = {};         // 202
  char vehicleText[11] = {};     // 218
  double stamp = 0;              // 229, day count with fraction
  double numberChanged = 0;      // 237
  sWersja heldMp3;               // 245
  sWersja assignedMp3;           // 248
  uint16_t mp3CheckTime = 0;     // 251
  sWersja heldMote;              // 253
  sWersja assignedMote;          // 256
  uint16_t moteCheckTime = 0;    // 259
  bool operator==(const sStanPojazdu&) const = default;

  // The held version of kinds 5, 6, 8, 9; nullptr for the others.
  const sWersja* Held(int kind) const;
  sWersja* Held(int kind);
};
inline constexpr size_t kStanPojazduSize = 261;
inline constexpr size_t kStanPojazduV1Size = 173;
inline constexpr size_t kStanV1WriteTimes = 8;
// Version 2 layout.
sStanPojazdu ReadStanPojazdu(std::span<const uint8_t> bytes, ByteOrder order);
std::array<uint8_t, kStanPojazduSize> WriteStanPojazdu(const sStanPojazdu& s, ByteOrder order);
// Version 1 layout: 8 write-time entries, everything after them 88 bytes lower.
sStanPojazdu ReadStanPojazduV1(std::span<const uint8_t> bytes, ByteOrder order);

// The held version of kind k: configuration block for kinds 0-4, 7, 10, 11, bookkeeping for
// 5, 6, 8, 9.
sWersja HeldVersion(const sKonfigPojazdu& k, const sStanPojazdu& s, int kind);

// Date-time as the platform encodes it: days since 1899-12-30 with the time as fraction.
double ToDateTime(std::chrono::system_clock::time_point t);

}  // namespace vkt
