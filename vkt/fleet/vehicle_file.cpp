/*
 * Converts whole vehicle data files to and from lists of sDanePojazdu. ReadVehicleFile looks for
 * the GZ mark. Without it, ReadLegacy slices fixed 476-byte records. With it, the header's six
 * descriptors give each section's offset, total and element size, and Element cuts out each
 * vehicle's piece, so that short or missing data read as zeros and are listed in problems.
 * WriteVehicleFile lays the six sections out back to back and fills in the header last. The stored
 * parameter record differs from the 106-byte form by carrying the file names as CP1250 text.
 */
#include "vkt/fleet/vehicle_file.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/text.h"

namespace vkt {
namespace {

// Written into a 35-byte field padded with zeros; a reader checks only its first two bytes.
constexpr char kMagic[] = "GZ Plik danych o pojazdach";
constexpr size_t kMagicField = 35;
// A header size above these thresholds means the descriptors of sections 5 and 6 hold data; the
// 111-byte header written here is above both.
constexpr uint16_t kHeaderSizeWithMp3 = 87;   // files with a larger header carry section 5
constexpr uint16_t kHeaderSizeWithMote = 99;  // ... and section 6

// Section descriptor: the byte offset of the section in the file, its total bytes, and its bytes
// per vehicle.
struct Descriptor {
  uint32_t offset = 0;
  uint32_t total = 0;
  uint32_t element = 0;
};

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Element i of a section, cut to `own` bytes and to the end of the file; short reads are noted.
std::vector<uint8_t> Element(std::span<const uint8_t> file, const Descriptor& d, int i, size_t own, int section,
                             std::vector<std::string>& problems) {
  // The element is zero-filled to own bytes first, so a missing or short element reads as zeros;
  // an element size of 0 yields all zeros without noting a problem.
  std::vector<uint8_t> out(own, 0);
  if (d.element == 0) return out;
  // 64-bit arithmetic keeps offset plus index times element from wrapping; for example, offset 111
  // with element 1072 puts vehicle index 2 at byte 2255.
  const uint64_t start = uint64_t(d.offset) + uint64_t(i) * d.element;
  // A larger element in the file is cut to own bytes; a smaller one leaves the rest of out at
  // zero.
  const uint64_t want = std::min<uint64_t>(d.element, own);
  if (start >= file.size()) {
    problems.push_back(fmt::format("sekcja {} pojazd {}: poza plikiem", section, i + 1));
    return out;
  }
  const uint64_t have = std::min<uint64_t>(want, file.size() - start);
  if (have < want) problems.push_back(fmt::format("sekcja {} pojazd {}: ucieta", section, i + 1));
  std::copy_n(file.begin() + start, have, out.begin());
  return out;
}

void ReadLegacy(std::span<const uint8_t> file, VehicleFileContents& out) {
  out.legacy = true;
  // stored counts whole 476-byte records; a trailing remainder is reported in problems but
  // otherwise ignored.
  out.stored = static_cast<int>(file.size() / kLegacyRecordSize);
  if (file.size() % kLegacyRecordSize != 0) out.problems.push_back("brak znacznika GZ, rozmiar nie pasuje do rekordow");
  const int n = std::min<int>(out.stored, static_cast<int>(out.vehicles.size()));
  for (int i = 0; i < n; ++i) {
    auto rec = file.subspan(i * kLegacyRecordSize, kLegacyRecordSize);
    sDanePojazdu& v = out.vehicles[i];
    // The record's file names were memory references: only the plain fields survive.
    v.record = ReadParamPojazdu(rec.first(kParamPojazduSize), ByteOrder::kLittle);
    rec = rec.subspan(kParamPojazduSize);
    v.konfig = ReadKonfigPojazdu(rec.first(kKonfigPojazduSize), ByteOrder::kLittle);
    rec = rec.subspan(kKonfigPojazduSize);
    std::copy_n(rec.begin(), kZleceniaSize, v.zlecenia.begin());
    rec = rec.subspan(kZleceniaSize);
    // What is left of the record, 261 bytes, is read as the version 2 bookkeeping.
    v.stan = ReadStanPojazdu(rec, ByteOrder::kLittle);
  }
}

}  // namespace

void ReadStoredRecord(sParamPojazdu& r, std::span<const uint8_t> bytes) {
  // Short input is padded with zeros to the full 1072 bytes before any field is read.
  std::array<uint8_t, kStoredRecordSize> buf{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), buf.size()), buf.begin());
  const std::span<const uint8_t> all(buf);
  ReadParamHead(r, all.first(kParamHeadSize), ByteOrder::kLittle);
  ByteReader in(all.subspan(kParamHeadSize), ByteOrder::kLittle);
  r.type.typ = in.U16();
  for (size_t e = 0; e < kStoredFileEntries; ++e) {
    // Entries of 35 bytes start at byte 17: a NUL-ended CP1250 name of up to 31 bytes, the date
    // word at byte 32 little-endian, and the number at byte 34. For example, kind 2 starts at 87.
    // Only the first 12 of the 30 entries are read.
    const uint8_t* entry = buf.data() + 17 + e * kStoredFileEntrySize;
    if (e < size_t(kFileKinds)) {
      sPlik& p = r.type.pliki[e];
      p.name = Cp1250ToUtf8(std::string_view(reinterpret_cast<const char*>(entry), strnlen(reinterpret_cast<const char*>(entry), kStoredNameSize)));
      p.date = uint16_t(entry[32] | entry[33] << 8);
      p.number = entry[34];
    }
  }
  // The tail fields sit in the record's last five bytes, starting at 1067.
  ReadParamTail(r, all.subspan(kStoredRecordSize - kParamTailSize), ByteOrder::kLittle);
}

std::array<uint8_t, kStoredRecordSize> WriteStoredRecord(const sParamPojazdu& r) {
  std::array<uint8_t, kStoredRecordSize> buf{};
  const std::span<uint8_t> all(buf);
  WriteParamHead(r, all.first(kParamHeadSize), ByteOrder::kLittle);
  buf[15] = uint8_t(r.type.typ);
  buf[16] = uint8_t(r.type.typ >> 8);
  for (int k = 0; k < kFileKinds; ++k) {
    uint8_t* entry = buf.data() + 17 + k * kStoredFileEntrySize;
    const std::string name = Utf8ToCp1250(r.type.pliki[k].name);
    // A name longer than 31 bytes after conversion is cut; entries 12 to 29 stay zero.
    std::memcpy(entry, name.data(), std::min(name.size(), kStoredNameSize));
    entry[32] = uint8_t(r.type.pliki[k].date);
    entry[33] = uint8_t(r.type.pliki[k].date >> 8);
    entry[34] = r.type.pliki[k].number;
  }
  WriteParamTail(r, all.subspan(kStoredRecordSize - kParamTailSize), ByteOrder::kLittle);
  return buf;
}

VehicleFileContents ReadVehicleFile(std::string_view bytes, int count) {
  VehicleFileContents out;
  // The result holds count vehicles, clamped to 0…256, however many the file holds.
  out.vehicles.resize(std::clamp(count, 0, kVehicleSlots));
  const auto file = AsBytes(bytes);
  if (file.size() < 2 || file[0] != 'G' || file[1] != 'Z') {
    ReadLegacy(file, out);
    return out;
  }

  std::array<uint8_t, kVehicleFileHeaderSize> header{};
  // A short header is zero-padded, so descriptors past the end of the file read as empty sections.
  std::copy_n(file.begin(), std::min(file.size(), header.size()), header.begin());
  if (file.size() < header.size()) out.problems.push_back("naglowek uciety");
  ByteReader in(header, ByteOrder::kLittle);
  in.Skip(kMagicField);
  const uint16_t version = in.U16();
  const uint16_t headerSize = in.U16();
  Descriptor d[kVehicleFileSections];
  // Six 12-byte descriptors follow the 35-byte mark and the two words: 35 + 4 + 72 = 111.
  for (auto& s : d) {
    s.offset = in.U32();
    s.total = in.U32();
    s.element = in.U32();
  }
  // A newer version is noted in problems but is still read with the version 2 layout.
  if (version > kVehicleFileVersion) out.problems.push_back(fmt::format("nieznana wersja {}", version));

  // The vehicle count is section 1's total divided by its element size, capped at 256; an element
  // size of zero means no vehicles.
  out.stored = d[0].element ? static_cast<int>(std::min<uint32_t>(d[0].total / d[0].element, kVehicleSlots)) : 0;
  const int n = std::min<int>(out.stored, static_cast<int>(out.vehicles.size()));
  for (int i = 0; i < n; ++i) {
    sDanePojazdu& v = out.vehicles[i];
    ReadStoredRecord(v.record, Element(file, d[0], i, kStoredRecordSize, 1, out.problems));
    v.konfig = ReadKonfigPojazdu(Element(file, d[1], i, kKonfigPojazduSize, 2, out.problems), ByteOrder::kLittle);
    const auto orders = Element(file, d[2], i, kZleceniaSize, 3, out.problems);
    std::copy(orders.begin(), orders.end(), v.zlecenia.begin());
    const auto stan = Element(file, d[3], i, kStanPojazduSize, 4, out.problems);
    // Files before version 2 hold the 173-byte bookkeeping layout.
    v.stan = version < 2 ? ReadStanPojazduV1(stan, ByteOrder::kLittle) : ReadStanPojazdu(stan, ByteOrder::kLittle);
    if (headerSize > kHeaderSizeWithMp3) {
      const auto w = Element(file, d[4], i, 2, 5, out.problems);
      v.mp3Word = uint16_t(w[0] | w[1] << 8);
    }
    if (headerSize > kHeaderSizeWithMote) {
      const auto w = Element(file, d[5], i, 2, 6, out.problems);
      v.moteWord = uint16_t(w[0] | w[1] << 8);
    }
  }
  // One line per damaged file is enough for the log.
  if (out.problems.size() > 8) {
    // For example, 12 problems keep the first 8 and add "i 4 dalszych".
    const size_t more = out.problems.size() - 8;
    out.problems.resize(8);
    out.problems.push_back(fmt::format("i {} dalszych", more));
  }
  return out;
}

std::string WriteVehicleFile(std::span<const sDanePojazdu> vehicles) {
  const uint32_t n = static_cast<uint32_t>(vehicles.size());
  const uint32_t sizes[kVehicleFileSections] = {kStoredRecordSize, kKonfigPojazduSize, kZleceniaSize,
                                                kStanPojazduSize, 2, 2};
  // The header is reserved as zeros and filled in last, once every section's offset is known.
  std::string out(kVehicleFileHeaderSize, '\0');
  Descriptor d[kVehicleFileSections];
  for (int s = 0; s < kVehicleFileSections; ++s) {
    // Each section starts where the previous one ended; with 3 vehicles, section 1 starts at 111 +
    // 3 × 1072 = 3327.
    d[s] = {static_cast<uint32_t>(out.size()), n * sizes[s], sizes[s]};
    for (const sDanePojazdu& v : vehicles) {
      switch (s) {
        case 0: { auto b = WriteStoredRecord(v.record); out.append(b.begin(), b.end()); break; }
        case 1: { auto b = WriteKonfigPojazdu(v.konfig, ByteOrder::kLittle); out.append(b.begin(), b.end()); break; }
        case 2: out.append(v.zlecenia.begin(), v.zlecenia.end()); break;
        case 3: { auto b = WriteStanPojazdu(v.stan, ByteOrder::kLittle); out.append(b.begin(), b.end()); break; }
        case 4: out.push_back(char(v.mp3Word & 0xFF)); out.push_back(char(v.mp3Word >> 8)); break;
        case 5: out.push_back(char(v.moteWord & 0xFF)); out.push_back(char(v.moteWord >> 8)); break;
      }
    }
  }
  std::array<uint8_t, kVehicleFileHeaderSize> header{};
  ByteWriter w(header, ByteOrder::kLittle);
  // The mark is padded with zeros to fill its 35-byte field.
  for (size_t i = 0; i < kMagicField; ++i) w.U8(i < sizeof kMagic - 1 ? uint8_t(kMagic[i]) : 0);
  w.U16(kVehicleFileVersion);
  // The full header size is written, so a reader takes sections 5 and 6 as present.
  w.U16(kVehicleFileHeaderSize);
  for (const auto& s : d) {
    w.U32(s.offset);
    w.U32(s.total);
    w.U32(s.element);
  }
  std::copy(header.begin(), header.end(), out.begin());
  return out;
}

}  // namespace vkt
