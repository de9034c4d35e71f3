// The vehicle data file "Data/GR<n>.bin": a 111-byte header "GZ" with six section descriptors,
// then one section per stored block, one element per vehicle in address order, little-endian.
// A reader takes sizes and offsets from the descriptors, so larger or smaller elements, fewer
// vehicles and version 1 files load; anything outside the file reads as zero. A file without
// the "GZ" mark is taken as the older headerless layout of 476-byte records.
// Any thread (no state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vkt/fleet/records.h"

namespace vkt {

inline constexpr size_t kVehicleFileHeaderSize = 111;
inline constexpr size_t kStoredRecordSize = 1072;
inline constexpr size_t kStoredFileEntries = 30;
inline constexpr size_t kStoredFileEntrySize = 35;
inline constexpr size_t kStoredNameSize = 31;
inline constexpr size_t kLegacyRecordSize = kParamPojazduSize + kKonfigPojazduSize + kZleceniaSize + kStanPojazduSize;
inline constexpr uint16_t kVehicleFileVersion = 2;
inline constexpr int kVehicleFileSections = 6;
static_assert(kLegacyRecordSize == 476);
static_assert(17 + kStoredFileEntries * kStoredFileEntrySize + kParamTailSize == kStoredRecordSize);

// One vehicle as the file keeps it.
struct sDanePojazdu {
  sParamPojazdu record;
  sKonfigPojazdu konfig;
  sZlecenia zlecenia{};
  sStanPojazdu stan;
  uint16_t mp3Word = 0;
  uint16_t moteWord = 0;
  bool operator==(const sDanePojazdu&) const = default;
};

struct VehicleFileContents {
  std::vector<sDanePojazdu> vehicles;  // exactly as many as asked for; missing ones all zero
  int stored = 0;                      // vehicles the file held
  bool legacy = false;                 // headerless older layout
  std::vector<std::string> problems;   // what did not fit, for the event log
};

// Reads the first `count` vehicles of a file held in memory.
VehicleFileContents ReadVehicleFile(std::string_view bytes, int count);
// The whole file for these vehicles, in the current format.
std::string WriteVehicleFile(std::span<const sDanePojazdu> vehicles);

// The 1072-byte stored form of a parameter record (file names as text).
void ReadStoredRecord(sParamPojazdu& r, std::span<const uint8_t> bytes);
std::array<uint8_t, kStoredRecordSize> WriteStoredRecord(const sParamPojazdu& r);

}  // namespace vkt
