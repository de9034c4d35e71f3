// The twelve kinds of data file a vehicle can hold, their names, folders and switches, and the
// name pattern every data file follows.
// Any thread (the table is built once and only read afterwards).
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vkt {

inline constexpr int kFileKindCount = 12;

// Kinds with a meaning of their own elsewhere.
namespace file_kind {
inline constexpr int kRj1 = 0;
inline constexpr int kRj2 = 1;
inline constexpr int kTr1 = 2;
inline constexpr int kTr2 = 3;
inline constexpr int kCl = 4;
inline constexpr int kRk = 5;
inline constexpr int kLd = 6;
inline constexpr int kBmp = 7;
inline constexpr int kMp3 = 8;
inline constexpr int kMote = 9;
inline constexpr int kRes = 10;
inline constexpr int kFirm = 11;
}  // namespace file_kind

struct FileKindColour {
  uint8_t r, g, b;
};

struct FileKind {
  int nameText;            // language text of the display name
  int shortText;           // language text of the short name
  uint8_t code;            // written with every file of this kind
  std::string_view prefix;
  std::string_view stagingFolder;
  int bankDigit;
  FileKindColour colour;
  int blockSize;
  int retryBlockSize;
  int multiWrite1;         // carried, unused
  int multiWrite2;
  bool bankProtection;
  std::string_view fileMask;
  std::string_view listMask;  // empty: the kind has no list
  bool verify;
  bool stage;
  bool eraseOnNewVehicle;
  bool writeAutomatically;
};

const std::array<FileKind, kFileKindCount>& FileKinds();

// The language-dependent names of the kinds, filled once at start-up.
struct FileKindNames {
  std::array<std::string, kFileKindCount> displayName;
  std::array<std::string, kFileKindCount> shortName;
};
// text: language text n (TJezyk::Text).
FileKindNames LoadFileKindNames(const std::function<std::string(int)>& text);

// prefix + yymmdd + "." + nn + bank digit; empty when the date word is 0.
std::string FileNameForVersion(int kind, uint16_t dateWord, int number);

// The version a file name carries: the two characters after the last dot give the number, the
// last six characters before that dot give yy mm dd.
struct FileVersion {
  uint16_t date = 0;
  uint8_t number = 0;
};
std::optional<FileVersion> ParseFileName(std::string_view name);

// A name that stays inside its folder: not empty, no separator, not "." or "..".
bool IsPlainFileName(std::string_view name);

// Writes the header every data file carries: the date word (high byte first) at 1-2, the number
// at 10 and, last, the checksum at 0 (the byte sum of everything after it). Short files grow to
// the header's 11 bytes. For the demo depot and the tests, which make data files of their own.
void SealDataFile(std::string& bytes, uint16_t date, uint8_t number);

}  // namespace vkt
