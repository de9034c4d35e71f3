/*
 * Works out which files a vehicle is missing or holds in excess by comparing its device list area
 * with the index file of its file set. The write forms read the index (a missing one counts as
 * empty), turn each 32-byte entry into text lines, sort both sides, save the vehicle's copy of the
 * list, and then ask IndexFilesMissing for the result. The MP3 form also builds each line with
 * offsets -1 and +1 and appends to the vehicle's verification log when that file exists. The
 * delete forms require a readable index and ask the NotListed helpers for the result.
 */
#include "vkt/depot/device_lists.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/depot/list_lines.h"

namespace vkt {

namespace fs = std::filesystem;

namespace {

// The mote flag picks the TBL folder; otherwise the MP3 folder is used.
const char* ListFolder(bool mote) { return mote ? "Data/ListTBL" : "Data/ListMP3"; }

std::vector<std::string> IndexOrEmpty(const fs::path& indexPath) {
  std::error_code ec;
  // An index that is missing, or that exists but cannot be read, gives an empty list, so nothing
  // is reported as missing.
  if (!fs::exists(indexPath, ec)) return {};
  auto lines = ReadIndexLines(indexPath);
  return lines ? std::move(*lines) : std::vector<std::string>{};
}

std::vector<std::string> IndexOrThrow(const fs::path& indexPath) {
  auto lines = ReadIndexLines(indexPath);
  if (!lines) throw std::runtime_error("Cannot open file " + indexPath.string());
  return std::move(*lines);
}

void EnsureListFolder(bool mote, const DeviceListPlace& place) {
  const fs::path folder = place.root / ListFolder(mote);
  std::error_code ec;
  // The log hears only when the folder had to be made; success is judged by checking again rather
  // than by what create_directories returned, and the message goes out with kind 11.
  if (fs::is_directory(folder, ec)) return;
  fs::create_directories(folder, ec);
  const bool made = fs::is_directory(folder, ec);
  if (place.log)
    place.log->Queue(std::string(made ? "< CREATE FOLDER >: " : "< ERROR CREATE FOLDER >: ") + ListFolder(mote),
                     11, 0, true);
}

void SaveVehicleList(bool mote, unsigned pojNr, const std::vector<std::string>& lines,
                     const DeviceListPlace& place) {
  const fs::path file = VehicleListFile(place.root, mote, pojNr, "txt");
  // Lines are converted to CP-1250 before writing; the exception reaches the caller after out has
  // already been cleared, so out is empty then.
  if (!WriteFileAtomic(file, ToCp1250Lines(lines))) throw std::runtime_error("Cannot create file " + file.string());
}

// The operator creates the ".log" file to trace a vehicle; without it nothing is written.
void AppendVerificationLog(unsigned pojNr, const std::vector<std::string>& lines, const DeviceListPlace& place) {
  // Always under the MP3 folder, since only the MP3 write form calls this.
  const fs::path file = VehicleListFile(place.root, false, pojNr, "log");
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return;
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) return;
  // One dated header line in CP-1250, then the lines with CRLF endings, added to the end of the
  // file.
  out << Utf8ToCp1250("WERYFIKACJA PLIKOW: " + ShortDate(place.now) + " " + LongTime(place.now)) << "\r\n"
      << ToCp1250Lines(lines);
}

}  // namespace

fs::path VehicleListFile(const fs::path& root, bool mote, unsigned pojNr, const char* extension) {
  // pojNr 123 with extension "txt" gives "Data/ListMP3/00123.txt" under root.
  return root / ListFolder(mote) / fmt::format("{:05d}.{}", pojNr, extension);
}

void Mp3FilesToWrite(std::vector<std::string>& out, const fs::path& indexPath, std::span<const uint8_t> list,
                     int count, unsigned pojNr, const DeviceListPlace& place) {
  std::vector<std::string> index = IndexOrEmpty(indexPath);
  out.clear();
  const auto entries = ListEntries(list, count);
  std::vector<std::string> exact, earlier, later;
  // ListEntries gives the area as bytes, so the loop steps kListEntrySize bytes to each entry.
  for (size_t at = 0; at < entries.size(); at += kListEntrySize) {
    exact.push_back(Mp3ListLine(entries.data() + at));
    earlier.push_back(Mp3ListLine(entries.data() + at, -1));
    later.push_back(Mp3ListLine(entries.data() + at, +1));
  }
  // All four lists are sorted before the comparison.
  std::sort(index.begin(), index.end());
  std::sort(exact.begin(), exact.end());
  std::sort(earlier.begin(), earlier.end());
  std::sort(later.begin(), later.end());
  // The copy is saved and the log appended before the comparison, so both are refreshed even when
  // nothing turns out to be missing.
  EnsureListFolder(false, place);
  SaveVehicleList(false, pojNr, exact, place);
  AppendVerificationLog(pojNr, exact, place);
  out = IndexFilesMissing(index, exact, earlier, later);
}

void MoteFilesToWrite(std::vector<std::string>& out, const fs::path& indexPath, std::span<const uint8_t> list,
                      int count, unsigned pojNr, const DeviceListPlace& place) {
  std::vector<std::string> index = IndexOrEmpty(indexPath);
  out.clear();
  const auto entries = ListEntries(list, count);
  std::vector<std::string> exact;
  for (size_t at = 0; at < entries.size(); at += kListEntrySize) exact.push_back(MoteListLine(entries.data() + at));
  std::sort(index.begin(), index.end());
  std::sort(exact.begin(), exact.end());
  EnsureListFolder(true, place);
  SaveVehicleList(true, pojNr, exact, place);
  // MOTE entries are compared by their exact lines only, with no offset forms and no verification
  // log.
  out = IndexFilesMissing(index, exact, {}, {});
}

void Mp3FilesToDelete(std::vector<std::string>& out, const fs::path& indexPath, std::span<const uint8_t> list,
                      int count) {
  // A throw here comes before out is assigned.
  std::vector<std::string> index = IndexOrThrow(indexPath);
  out = Mp3FilesNotListed(index, ListEntries(list, count));
}

void MoteFilesToDelete(std::vector<std::string>& out, const fs::path& indexPath, std::span<const uint8_t> list,
                       int count) {
  std::vector<std::string> index = IndexOrThrow(indexPath);
  out = MoteFilesNotListed(index, ListEntries(list, count));
}

}  // namespace vkt
