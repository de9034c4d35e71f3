/*
 * Reads a program's version from its ELF file without running it. BoundedFile hands out only byte
 * ranges inside the file, FindNoteSection walks the 64-bit little-endian section headers to the
 * note section named kNoteSection, and VersionFromNotes scans its notes for the matching owner,
 * type and 16-byte description, printed as four dot-separated numbers. A bad header, an
 * out-of-file range or an absent note gives an empty string.
 */
#include "common/fileverinfo.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string_view>

namespace vkt {
namespace {

// Must agree with the note written by version_note.cpp.in.
constexpr std::string_view kNoteSection = ".note.vkt.version";
constexpr std::string_view kNoteOwner{"VKT\0", 4};
constexpr uint32_t kNoteType = 1;
constexpr uint32_t kNoteSize = 16;  // four 32-bit numbers

constexpr size_t kElfHeaderSize = 64;
constexpr size_t kSectionHeaderSize = 64;
constexpr uint32_t kShtNote = 7;

// Builds a little-endian number from width bytes at at; the caller keeps at + width inside bytes.
uint64_t Little(std::string_view bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return v;
}

// Reads byte ranges of a file, refusing any range that does not lie inside it.
class BoundedFile {
 public:
  explicit BoundedFile(const std::filesystem::path& path) : in_(path, std::ios::binary) {
    if (!in_) return;
    in_.seekg(0, std::ios::end);
    const auto end = in_.tellg();
    size_ = end < 0 ? 0 : static_cast<uint64_t>(end);
  }

  std::optional<std::string> Read(uint64_t offset, uint64_t length) {
    // Checking offset first and then length against size_ - offset keeps the test from
    // overflowing, as offset + length could.
    if (!in_ || offset > size_ || length > size_ - offset) return std::nullopt;
    std::string bytes(static_cast<size_t>(length), '\0');
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_.read(bytes.data(), static_cast<std::streamsize>(length))) return std::nullopt;
    return bytes;
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

struct SectionHeader {
  uint32_t name;
  uint32_t type;
  uint64_t offset;
  uint64_t size;
};

std::optional<std::string> FindNoteSection(BoundedFile& file) {
  const auto header = file.Read(0, kElfHeaderSize);
  if (!header || header->compare(0, 4, "\x7f" "ELF") != 0) return std::nullopt;
  if ((*header)[4] != 2 || (*header)[5] != 1) return std::nullopt;  // 64-bit, little-endian
  // Offsets 0x28, 0x3A, 0x3C and 0x3E of the ELF64 header hold the section table's offset, entry
  // size, entry count and the index of the section-name table.
  const uint64_t table = Little(*header, 0x28, 8);
  const uint64_t entry_size = Little(*header, 0x3A, 2);
  const uint64_t count = Little(*header, 0x3C, 2);
  const uint64_t names_index = Little(*header, 0x3E, 2);
  // An entry under 64 bytes could not hold the fields read below; entry_size * count cannot
  // overflow, as both come from 16-bit fields.
  if (entry_size < kSectionHeaderSize || count == 0 || names_index >= count) return std::nullopt;
  const auto headers = file.Read(table, entry_size * count);
  if (!headers) return std::nullopt;
  const auto section = [&](uint64_t i) {
    const size_t at = static_cast<size_t>(i * entry_size);
    return SectionHeader{static_cast<uint32_t>(Little(*headers, at, 4)),
                         static_cast<uint32_t>(Little(*headers, at + 4, 4)),
                         Little(*headers, at + 24, 8), Little(*headers, at + 32, 8)};
  };
  const SectionHeader names = section(names_index);
  const auto name_table = file.Read(names.offset, names.size);
  if (!name_table) return std::nullopt;
  for (uint64_t i = 0; i < count; ++i) {
    const SectionHeader s = section(i);
    // s.name is an offset into the name table; the name must end with a NUL inside it and equal
    // kNoteSection exactly.
    if (s.type != kShtNote || s.name >= name_table->size()) continue;
    const std::string_view all(*name_table);
    const auto end = all.find('\0', s.name);
    if (end == std::string_view::npos || all.substr(s.name, end - s.name) != kNoteSection) continue;
    return file.Read(s.offset, s.size);
  }
  return std::nullopt;
}

std::string VersionFromNotes(std::string_view notes) {
  // Each note: owner size, description size, type, owner and description padded to 4 bytes.
  const auto padded = [](uint64_t n) { return (n + 3) & ~uint64_t{3}; };
  size_t at = 0;
  // At least the 12-byte note header must remain; a note whose owner or description runs past the
  // section ends the scan with no version.
  while (notes.size() - at >= 12) {
    const uint64_t owner_size = Little(notes, at, 4);
    const uint64_t desc_size = Little(notes, at + 4, 4);
    const uint64_t type = Little(notes, at + 8, 4);
    const uint64_t owner_at = at + 12;
    // Example: a note at 0 with owner size 4 has its description at 16; with a 16-byte description
    // the next note starts at 32.
    const uint64_t desc_at = owner_at + padded(owner_size);
    if (desc_at > notes.size() || padded(desc_size) > notes.size() - desc_at) return "";
    if (type == kNoteType && desc_size == kNoteSize && notes.substr(owner_at, owner_size) == kNoteOwner) {
      std::string text;
      for (size_t part = 0; part < 4; ++part) {
        if (part > 0) text += '.';
        text += std::to_string(Little(notes, desc_at + 4 * part, 4));
      }
      return text;
    }
    at = static_cast<size_t>(desc_at + padded(desc_size));
  }
  return "";
}

}  // namespace

std::string GetFileVerInfo(const std::filesystem::path& path) {
  // Stream or allocation exceptions are reported on standard error and end as an empty version.
  try {
    BoundedFile file(path);
    const auto notes = FindNoteSection(file);
    return notes ? VersionFromNotes(*notes) : "";
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error- GetFileVerInfo%s\n", e.what());
    return "";
  }
}

std::string OwnVersion() { return GetFileVerInfo("/proc/self/exe"); }

}  // namespace vkt
