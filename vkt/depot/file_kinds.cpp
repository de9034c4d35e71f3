/*
 * Holds the fixed table of file kinds and converts between file versions and file names. A
 * version's date word packs a two-digit year, month and day as year*512 + month*32 + day, with a
 * two-digit number beside it. FileNameForVersion writes those fields into a name and ParseFileName
 * reads them back from the digits around the last dot. IsPlainFileName accepts only a single name
 * without separators. SealDataFile stores the date and number in a data file's header and sets its
 * leading sum byte.
 */
#include "vkt/depot/file_kinds.h"

#include <fmt/format.h>

#include "vkt/core/texts.h"

namespace vkt {

namespace {

// FileKinds()[kind] indexes this array by kind number, so the order of the rows is the kind
// numbering, and the fields of each row follow the order given in the comment below.
constexpr std::array<FileKind, kFileKindCount> kKinds{{
    // name/short, code, prefix, staging, digit, colour, block/retry, multi-write, bank protection,
    // file mask, list mask, verify, stage, erase on new vehicle, write automatically
    {text::kTimetableBank1, text::kRj1, 0x55, "rj", "rj", 1, {66, 171, 72}, 132, 66, 8448, 84480, false, "RJ??????.??1", "", true, true, true, true},
    {text::kTimetableBank2, text::kRj2, 0xD5, "rj", "rj", 2, {86, 223, 93}, 132, 66, 8448, 84480, false, "RJ??????.??2", "", true, true, true, true},
    {text::kTariffBank1, text::kTr1, 0x64, "tr", "tr", 1, {111, 134, 250}, 132, 132, 8448, 84480, true, "TR??????.??1", "", true, true, true, true},
    {text::kTariffBank2, text::kTr2, 0x65, "tr", "tr", 2, {159, 174, 248}, 132, 132, 8448, 84480, true, "TR??????.??2", "", true, true, true, true},
    {text::kBlackList, text::kCl, 0x66, "cl", "cl", 1, {140, 140, 140}, 132, 132, 0, 0, false, "CL??????.??1", "", true, true, true, true},
    {text::kAdvertisements, text::kRk, 0x61, "rk", "rk", 1, {70, 234, 243}, 132, 132, 0, 0, false, "RK??????.??1", "", false, true, true, true},
    {text::kAdditionalLines, text::kLd, 0x62, "ld", "ld", 1, {219, 238, 12}, 66, 66, 0, 0, false, "LD??????.??1", "", false, true, true, true},
    {text::kBitmaps, text::kBmp, 0x67, "bmp", "bmp", 1, {255, 255, 255}, 132, 132, 0, 0, false, "BMP??????.??1", "", true, true, false, false},
    {text::kMp3Announcements, text::kMp3, 0xA5, "mp3", "mp3", 1, {255, 255, 255}, 132, 132, 0, 0, false, "MP3??????.??1", "??????.mp3", false, false, false, true},
    // The MOTE list mask comes from the configuration before every refresh.
    {text::kMoteTables, text::kMote, 0x94, "TBL", "MOTE", 1, {255, 255, 255}, 132, 132, 0, 0, false, "TBL??????.??1", "TBL??????.??1", false, false, false, true},
    {text::kResources, text::kRes, 0x68, "res", "res", 1, {255, 255, 255}, 132, 132, 0, 0, false, "RES??????.??1", "", true, true, false, true},
    {text::kFirmware, text::kFirm, 0x69, "firm", "firm", 1, {255, 255, 255}, 132, 132, 0, 0, false, "FIRM??????.??1", "", true, true, false, true},
}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const std::array<FileKind, kFileKindCount>& FileKinds() { return kKinds; }

FileKindNames LoadFileKindNames(const std::function<std::string(int)>& text) {
  FileKindNames names;
  for (int k = 0; k < kFileKindCount; ++k) {
    // Names are cut to 24 and 9 bytes after lookup.
    names.displayName[k] = text(kKinds[k].nameText).substr(0, 24);
    names.shortName[k] = text(kKinds[k].shortText).substr(0, 9);
  }
  return names;
}

std::string FileNameForVersion(int kind, uint16_t dateWord, int number) {
  // A zero date word or a kind outside the table gives an empty name.
  if (dateWord == 0 || kind < 0 || kind >= kFileKindCount) return {};
  const FileKind& k = kKinds[kind];
  // Example: date word 12399 (24*512 + 3*32 + 15) with number 7 for the tr kind of bank 1 gives
  // "tr240315.071".
  return fmt::format("{}{:02d}{:02d}{:02d}.{:02d}{}", k.prefix, dateWord >> 9, (dateWord >> 5) & 0x0F,
                     dateWord & 0x1F, number, k.bankDigit);
}

std::optional<FileVersion> ParseFileName(std::string_view name) {
  const size_t dot = name.rfind('.');
  // Needs six characters before the last dot and two after it; for "TR240315.071" these are
  // "240315" and "07", giving date 12399 and number 7.
  if (dot == std::string_view::npos || dot < 6 || name.size() < dot + 3) return std::nullopt;
  const std::string_view date = name.substr(dot - 6, 6);
  const std::string_view number = name.substr(dot + 1, 2);
  // The prefix and the bank digit are not checked, and the digit pairs are used as they stand.
  for (char c : date)
    if (!IsDigit(c)) return std::nullopt;
  for (char c : number)
    if (!IsDigit(c)) return std::nullopt;
  auto two = [](std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
  FileVersion v;
  v.date = static_cast<uint16_t>(two(date, 0) * 512 + two(date, 2) * 32 + two(date, 4));
  v.number = static_cast<uint8_t>(two(number, 0));
  return v;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Rejects "." and "..", any forward or back slash, and embedded NUL characters, so the name
  // stays a single entry in its folder.
  return name.find_first_of("/\\") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

void SealDataFile(std::string& bytes, uint16_t date, uint8_t number) {
  // Data shorter than 11 bytes is padded with zero bytes to hold the header fields.
  if (bytes.size() < 11) bytes.resize(11);
  // The date goes in big-endian order: 12399 is 0x306F, so byte 1 is 0x30 and byte 2 is 0x6F.
  bytes[1] = static_cast<char>(date >> 8);
  bytes[2] = static_cast<char>(date & 0xFF);
  bytes[10] = static_cast<char>(number);
  uint8_t sum = 0;
  // The sum is taken after the fields are written, so it covers them: byte 0 is the sum, modulo
  // 256, of every byte after it.
  for (size_t i = 1; i < bytes.size(); ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(bytes[i]));
  bytes[0] = static_cast<char>(sum);
}

}  // namespace vkt
