/*
 * Reads and writes the [Path] copy sections and [Main] switches through TIniFile, and finds the
 * log folder from a vkt.ini file. Read keeps only sections whose four strings are all set. Write
 * numbers the kept sections from 01 up to SectionsCount. Numbers from the file are clamped into
 * int range before narrowing.
 */
#include "vkt_file/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "common/text.h"

namespace vkt {
namespace {

constexpr const char* kPath = "Path";
constexpr const char* kMain = "Main";

// Drops one trailing backslash but keeps a lone "\": "C:\Data\" becomes "C:\Data".
std::string DropTrailingBackslash(std::string value) {
  if (value.size() > 1 && value.back() == '\\') value.pop_back();
  return value;
}

// Clamps before the cast so an out-of-range value saturates instead of wrapping; 5000000000
// becomes 2147483647.
int ClampInt(long long v) {
  return static_cast<int>(std::clamp<long long>(v, static_cast<long long>(INT32_MIN), static_cast<long long>(INT32_MAX)));
}

}  // namespace

void TSyncSettings::Read(const TIniFile& ini) {
  SectionsCount = ClampInt(ini.ReadInteger(kPath, "SectionsCount", 1));
  Sections.clear();
  UseBackground = false;
  // Keys carry the section number padded to two digits, so n = 3 reads "SrcDir03". A count of zero
  // or less reads no section.
  for (int n = 1; n <= SectionsCount; ++n) {
    TSyncSection s;
    s.SrcDir = DropTrailingBackslash(ini.ReadString(kPath, fmt::format("SrcDir{:02d}", n), ""));
    s.SrcMask = ini.ReadString(kPath, fmt::format("SrcMask{:02d}", n), "");
    s.DstDir = DropTrailingBackslash(ini.ReadString(kPath, fmt::format("DstDir{:02d}", n), ""));
    s.SyncDir = ToUpperAscii(ini.ReadString(kPath, fmt::format("SyncDir{:02d}", n), ""));
    s.DeleteSrc = ini.ReadBool(kPath, fmt::format("DeleteSrc{:02d}", n), false);
    s.SearchSubDirs = ini.ReadBool(kPath, fmt::format("SearchSubDirs{:02d}", n), false);
    s.BackgroundMode = ini.ReadBool(kPath, fmt::format("BackgroundMode{:02d}", n), false);
    // Set before the completeness check, so an incomplete section still asks for the background
    // thread.
    if (s.BackgroundMode) UseBackground = true;
    const bool complete = !s.SrcDir.empty() && !s.SrcMask.empty() && !s.DstDir.empty() && !s.SyncDir.empty();
    if (complete) Sections.push_back(std::move(s));
  }
  CheckTime = ini.ReadInteger(kMain, "CheckTime", 60000);
  CopyIfExists = ClampInt(ini.ReadInteger(kMain, "CopyIfExists", 0));
  SameDateTime = ini.ReadBool(kMain, "SameDateTime", false);
  StrongCheck = ini.ReadBool(kMain, "StrongCheck", false);
  LogsCount = ClampInt(ini.ReadInteger(kMain, "LogsCount", 100));
  FtpConnTimeout = ClampInt(ini.ReadInteger(kMain, "FtpConnTimeout", 5000));
  // ConsolePort and Transfers are read here, but Write leaves their keys as they stand in the
  // file.
  ConsolePort = ClampInt(ini.ReadInteger(kMain, "ConsolePort", 8087));
  // Each transfer holds a connection per FTP side; a server allows only so many.
  Transfers = static_cast<int>(std::clamp<long long>(ini.ReadInteger(kMain, "Transfers", 4), 1, 16));
}

void TSyncSettings::Write(TIniFile& ini) const {
  TIniFile::Batch batch(ini);
  ini.WriteInteger(kPath, "SectionsCount", SectionsCount);
  for (int n = 1; n <= SectionsCount; ++n) {
    const size_t i = static_cast<size_t>(n - 1);
    // Past the accepted sections an empty section is written. With SectionsCount 3 and section 2
    // rejected, keys 01 and 02 get sections 1 and 3, and 03 is emptied.
    const TSyncSection s = i < Sections.size() ? Sections[i] : TSyncSection{};
    ini.WriteString(kPath, fmt::format("SrcDir{:02d}", n), s.SrcDir);
    ini.WriteString(kPath, fmt::format("SrcMask{:02d}", n), s.SrcMask);
    ini.WriteString(kPath, fmt::format("DstDir{:02d}", n), s.DstDir);
    ini.WriteString(kPath, fmt::format("SyncDir{:02d}", n), s.SyncDir);
    ini.WriteBool(kPath, fmt::format("DeleteSrc{:02d}", n), s.DeleteSrc);
    ini.WriteBool(kPath, fmt::format("SearchSubDirs{:02d}", n), s.SearchSubDirs);
    ini.WriteBool(kPath, fmt::format("BackgroundMode{:02d}", n), s.BackgroundMode);
  }
  ini.WriteInteger(kMain, "CheckTime", CheckTime);
  ini.WriteInteger(kMain, "CopyIfExists", CopyIfExists);
  ini.WriteBool(kMain, "SameDateTime", SameDateTime);
  ini.WriteBool(kMain, "StrongCheck", StrongCheck);
  ini.WriteInteger(kMain, "LogsCount", LogsCount);
  ini.WriteInteger(kMain, "FtpConnTimeout", FtpConnTimeout);
}

std::filesystem::path LogFolder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // The name matches in any case, and the first matching regular file decides the answer.
    if (!EqualsNoCase(it->path().filename().string(), "vkt.ini") || !it->is_regular_file(ec)) continue;
    TIniFile depot(it->path());
    std::string logi = depot.ReadString("Paths", "Logi", "");
    // An empty Logi value gives an empty path rather than the default.
    if (logi.empty()) return {};
    fs::path p(logi);
    return p.is_absolute() ? p : folder / p;
  }
  // Reached when no vkt.ini is found or the folder cannot be listed.
  return folder / "Logi";
}

}  // namespace vkt
