/*
 * Builds the byte images a simulated vehicle serves and decodes the codes it receives: the report
 * with its header, scrambled code and filler records, the configuration block carrying held file
 * versions, recorder frames, and the TWX and MOTE file lists. Lookup functions map write codes to
 * file kinds, size codes to block sizes and kinds to version slots in the configuration block. The
 * words of the report, configuration block and recorder frames are big-endian, while list
 * timestamps are little-endian FAT words. The functions keep no state; SimVehicle calls them when
 * a read starts or a write completes.
 */
#include "tools/kbxsim/vehicle_data.h"

#include <algorithm>
#include <span>

#include "common/report_scrambler.h"

namespace vkt::kbxsim {
namespace {

// Big-endian: the high byte goes first.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v >> 8);
  out[at + 1] = static_cast<uint8_t>(v);
}

// Text longer than width is cut, and shorter text is padded with zeros; full-width text gets no
// terminating zero.
void PutText(uint8_t* at, size_t width, const std::string& text) {
  for (size_t i = 0; i < width; ++i) at[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

void PutLe16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

// Record types of the filler; 7 is left out so the server's fix-up of a type 7 + 34 pair
// never touches a simulated report.
constexpr std::array<uint8_t, 5> kRecordTypes = {1, 2, 3, 5, 9};
// Each record is 24 bytes including its 4-byte head: type, 16-bit running number and length.
constexpr size_t kRecordLength = 24;

}  // namespace

std::vector<uint8_t> BuildReport(const VehicleSetup& vehicle) {
  const ReportSetup& setup = vehicle.report;
  // The report is never shorter than the header plus 14 bytes.
  const size_t n = std::max<size_t>(setup.size, kReportHeaderLength + 14);
  std::vector<uint8_t> out(n, 0);
  const auto b = static_cast<uint16_t>(kReportHeaderLength);
  // The length word plus the header length make the whole; the broken variant is one byte off.
  const auto a = static_cast<uint16_t>(n - b + (setup.plausible ? 0 : 1));
  Put16(out, 0, setup.sequence);
  Put16(out, 2, a);
  Put16(out, 4, b);

  // The body follows the three words at 0..5.
  uint8_t* body = out.data() + 6;
  PutText(body + 0, 9, setup.factory);
  body[9] = 0x01;
  body[10] = 0x02;
  body[11] = static_cast<uint8_t>(vehicle.number >> 8);
  body[12] = static_cast<uint8_t>(vehicle.number);
  body[13] = 0xA5;  // display options
  body[14] = 2;     // validators
  body[15] = 4;     // radio frame KB
  PutText(body + 16, 17, "12345678901234567");
  body[33] = 5;
  body[34] = 1;
  // The code must be written before scrambling, since ScrambleConcealedCode works in place on the
  // first kConcealedCodeEnd body bytes.
  PutText(body + kConcealedCodeOffset, kConcealedCodeLength, setup.code);
  ScrambleConcealedCode(std::span<uint8_t, kConcealedCodeEnd>(body, kConcealedCodeEnd));
  body[41] = 0x3C;
  body[42] = 0x03;  // distance coefficient 1000
  body[43] = 0xE8;
  body[44] = vehicle.address;
  body[45] = 30;
  body[47] = 0x1D;
  body[49] = 0x11;
  body[51] = 7;     // depot
  body[53] = 60;
  body[54] = vehicle.group;
  body[55] = 0x35;
  body[56] = 12; body[57] = 0; body[58] = 7; body[59] = 200;
  body[60] = 9;
  body[61] = 0x41;
  PutText(body + 62, 8, setup.plate);
  // Bytes 71..79 get 1..9.
  for (size_t i = 71; i < 80; ++i) body[i] = static_cast<uint8_t>(i - 70);

  // Typed records fill the rest; the last one takes whatever remains.
  size_t at = kReportHeaderLength;
  for (size_t r = 0; at < n; ++r) {
    size_t length = std::min(kRecordLength, n - at);
    // A record that would leave fewer than 4 bytes takes the rest, e.g. 26 bytes left make one
    // 26-byte record, while 30 make 24 then 6.
    if (n - at - length < 4) length = n - at;
    out[at] = kRecordTypes[r % kRecordTypes.size()];
    out[at + 1] = static_cast<uint8_t>(r >> 8);
    out[at + 2] = static_cast<uint8_t>(r);
    out[at + 3] = static_cast<uint8_t>(std::min<size_t>(length, 255));
    // The pattern depends on record, position and vehicle number, and stays below 0x7F.
    for (size_t i = 4; i < length; ++i) out[at + i] = static_cast<uint8_t>((r * 31 + i * 7 + vehicle.number) % 0x7F);
    at += length;
  }
  return out;
}

// Each kind with a version slot gets its date word big-endian followed by its number byte; kinds
// without a slot are left as zeros.
std::array<uint8_t, kConfigBlockSize> BuildConfigBlock(const ConfigSetup& config,
                                                       const std::array<Version, kFileKinds>& held) {
  std::array<uint8_t, kConfigBlockSize> block{};
  PutText(block.data(), 8, config.text);
  for (int kind = 0; kind < kFileKinds; ++kind) {
    const auto offset = ConfigVersionOffset(kind);
    if (!offset) continue;
    block[*offset] = static_cast<uint8_t>(held[kind].date >> 8);
    block[*offset + 1] = static_cast<uint8_t>(held[kind].date);
    block[*offset + 2] = held[kind].number;
  }
  PutText(block.data() + 40, 8, config.text2);
  block[48] = config.reportFill;
  block[52] = config.flags;
  // Only the two low bits of the family are kept.
  block[53] = config.family & 0x03;
  return block;
}

// Frames are always 264 bytes: frame number big-endian, then the code, then a pattern below 0xFE;
// Block cuts or pads them to the download's block size.
std::vector<uint8_t> BuildRecorderFrame(uint16_t vehicleNumber, uint8_t code, uint16_t frame) {
  std::vector<uint8_t> out(264);
  out[0] = static_cast<uint8_t>(frame >> 8);
  out[1] = static_cast<uint8_t>(frame);
  out[2] = code;
  for (size_t i = 3; i < out.size(); ++i) out[i] = static_cast<uint8_t>((frame * 11 + i * 3 + vehicleNumber) % 0xFE);
  return out;
}

// 32-byte entries with no extension: six name bytes, a zero at byte 6, then the FAT time at 7 and
// the date at 9, little-endian.
std::vector<uint8_t> BuildMp3List(const std::vector<DeviceFile>& files) {
  std::vector<uint8_t> out(files.size() * 32, 0);
  for (size_t i = 0; i < files.size(); ++i) {
    uint8_t* e = out.data() + i * 32;
    PutText(e, 6, files[i].name);  // byte 6 stays the terminating zero
    PutLe16(e + 7, files[i].fatTime);
    PutLe16(e + 9, files[i].fatDate);
  }
  return out;
}

// 32-byte entries: ten name bytes, three extension bytes, then the FAT time at 13 and the date at
// 15, little-endian.
std::vector<uint8_t> BuildMoteList(const std::vector<DeviceFile>& files) {
  std::vector<uint8_t> out(files.size() * 32, 0);
  for (size_t i = 0; i < files.size(); ++i) {
    uint8_t* e = out.data() + i * 32;
    PutText(e, 10, files[i].name);
    PutText(e + 10, 3, files[i].extension);
    PutLe16(e + 13, files[i].fatTime);
    PutLe16(e + 15, files[i].fatDate);
  }
  return out;
}

// A code's kind is its position in the table; codes not in the table give no kind.
std::optional<int> KindOfWriteCode(uint8_t code) {
  static constexpr std::array<uint8_t, kFileKinds> kCodes = {0x55, 0xD5, 0x64, 0x65, 0x66, 0x61,
                                                             0x62, 0x67, 0xA5, 0x94, 0x68, 0x69};
  const auto it = std::find(kCodes.begin(), kCodes.end(), code);
  if (it == kCodes.end()) return std::nullopt;
  return static_cast<int>(it - kCodes.begin());
}

size_t WriteBlockSize(uint8_t code) {
  switch (code) {
    case 0xFF: return 66;
    case 0xFD: return 132;
    case 0xFA: return 264;
    // Example: code 0x80 gives 128 and code 0 gives 256.
    default: return code == 0 ? 256 : code;  // other sizes travel as their low byte
  }
}

size_t ReadBlockSize(uint8_t code) {
  switch (code) {
    case 0xFF: return 66;
    case 0xFE: return 128;
    case 0xFD: return 132;
    case 0xFC: return 200;
    case 0xFB: return 256;
    case 0xF9: return 512;
    case 0xF8: return 1024;
    // Codes not listed fall back to 264 bytes.
    default: return 264;
  }
}

// Kinds without an offset have no slot in the configuration block, and CompleteWrite takes no
// version from their files.
std::optional<size_t> ConfigVersionOffset(int kind) {
  switch (kind) {
    case 0: return 8;
    case 1: return 12;
    case 2: return 24;
    case 3: return 27;
    case 4: return 30;
    case 7: return 49;
    case 10: return 55;
    case 11: return 58;
    default: return std::nullopt;
  }
}

// The date word comes from bytes 1..2 and the number from byte 10; files under 11 bytes have no
// version.
std::optional<Version> VersionInFile(const std::vector<uint8_t>& file) {
  if (file.size() < 11) return std::nullopt;
  return Version{static_cast<uint16_t>((file[1] << 8) | file[2]), file[10]};
}

// The date word counts years from 2000 in bits 9 and up, with the month in bits 5..8 and the day
// in 0..4; the time word counts two-second units, e.g. 1800 is 3600 s, 01:00:00, FAT time 1 << 11
// = 2048. FAT years count from 1980, so 20 is added to the year field.
FatStamp FatStampOfWords(uint16_t dateWord, uint16_t timeWord) {
  const int year = 2000 + (dateWord >> 9);
  const int month = (dateWord >> 5) & 0x0F;
  const int day = dateWord & 0x1F;
  const int seconds = timeWord * 2;
  const int hour = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;
  return {static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day),
          static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

}  // namespace vkt::kbxsim
