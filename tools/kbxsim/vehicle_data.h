// The bytes a simulated vehicle serves and understands: its report, its configuration block,
// its black-box frames and device lists, and the code tables of the link.
// Any thread (pure functions).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/kbxsim/fleet.h"

namespace vkt::kbxsim {

inline constexpr size_t kConfigBlockSize = 61;
inline constexpr size_t kReportHeaderLength = 86;  // 6-byte head and the 80-byte configuration body

// Download codes of a read init.
inline constexpr uint8_t kReadReport = 0xA0;
inline constexpr uint8_t kReadBlackBox = 0xA1;
inline constexpr uint8_t kReadSpecial = 0xA2;
inline constexpr uint8_t kReadConfig = 0xA3;
inline constexpr uint8_t kReadMp3List = 0xA4;
inline constexpr uint8_t kReadMoteList = 0xA7;
// Frame numbers with a meaning of their own.
inline constexpr uint16_t kFrameCountRequest = 0xFFFE;
inline constexpr uint16_t kEndFrame = 0xFFFF;

// A vehicle's report: the configuration record as header, then typed records, with length
// words that pass the server's plausibility test unless the fleet file asks otherwise.
std::vector<uint8_t> BuildReport(const VehicleSetup& vehicle);
// The configuration block as it goes on the wire (16-bit fields high byte first).
std::array<uint8_t, kConfigBlockSize> BuildConfigBlock(const ConfigSetup& config,
                                                       const std::array<Version, kFileKinds>& held);
// One 264-byte frame of a black-box record or special report; never all 0xFF in either half.
std::vector<uint8_t> BuildRecorderFrame(uint16_t vehicleNumber, uint8_t code, uint16_t frame);
// 32-byte list entries of a TWX gateway (MP3) or a MOTE device, words low byte first.
std::vector<uint8_t> BuildMp3List(const std::vector<DeviceFile>& files);
std::vector<uint8_t> BuildMoteList(const std::vector<DeviceFile>& files);

// File kind (0-11) of a write init's code byte, nullopt for an unknown code.
std::optional<int> KindOfWriteCode(uint8_t code);
// Block sizes named by the size byte of a write init and of a read init.
size_t WriteBlockSize(uint8_t code);
size_t ReadBlockSize(uint8_t code);
// Where the configuration block keeps the version of a file kind; nullopt when it does not.
std::optional<size_t> ConfigVersionOffset(int kind);
// The version a data file names in its own bytes (date word at 1-2, number at 10).
std::optional<Version> VersionInFile(const std::vector<uint8_t>& file);
// Date and time words to FAT date and time.
FatStamp FatStampOfWords(uint16_t dateWord, uint16_t timeWord);

}  // namespace vkt::kbxsim
