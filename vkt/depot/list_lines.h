// The lines of MP3 and MOTE lists ("000123.mp3=2009-03-15 10:20:30"): built from the entries a
// vehicle reports, read from index files, and compared.
// Any thread (no state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vkt {

inline constexpr int kMp3ListEntries = 8000;
inline constexpr int kMoteListEntries = 30;
inline constexpr size_t kListEntrySize = 32;

// "YYYY-MM-DD HH:NN:SS" of a FAT date and time, shifted by whole hours (across midnight too).
std::string FatStamp(uint16_t fatDate, uint16_t fatTime, int shiftHours = 0);

// The entries a vehicle reported: the first count of them, never more than the bytes hold.
std::span<const uint8_t> ListEntries(std::span<const uint8_t> list, int count);

// MP3 entry: name (up to 6 characters, zero-terminated in 7 bytes), FAT time at 7, date at 9.
std::string Mp3EntryName(const uint8_t* entry);
std::string Mp3ListLine(const uint8_t* entry, int shiftHours = 0);
// MOTE entry: name (10 bytes), extension (3 bytes), FAT time at 13, date at 15.
std::string MoteEntryText(const uint8_t* entry);  // name + "." + extension
std::string MoteListLine(const uint8_t* entry);

// The name part of a list line (before "="); nullopt for a line that is no list line or whose
// name would lead out of its folder.
std::optional<std::string> ListLineName(std::string_view line);

// The list lines of an index file; other lines are dropped. nullopt when it cannot be read.
std::optional<std::vector<std::string>> ReadIndexLines(const std::filesystem::path& path);

// Names of index lines that none of the vehicle's line lists holds. The lists are parallel (the
// shifted ones as long as exact, or empty for exact matching only); a match at position k
// consumes position k of every list, so each vehicle entry answers one index line at most.
std::vector<std::string> IndexFilesMissing(const std::vector<std::string>& index, const std::vector<std::string>& exact,
                                           const std::vector<std::string>& earlier,
                                           const std::vector<std::string>& later);

// Vehicle entries the index does not list; each index line answers one entry at most.
std::vector<std::string> Mp3FilesNotListed(const std::vector<std::string>& index, std::span<const uint8_t> entries);
std::vector<std::string> MoteFilesNotListed(const std::vector<std::string>& index, std::span<const uint8_t> entries);

}  // namespace vkt
