// The synchroniser's settings: the copy sections of [Path] and the switches of [Main] in its own
// INI file, and the rule that finds its log folder in the depot server's INI file.
// Read and written by the main thread; copy threads get a copy of their own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/ini.h"

namespace vkt {

// One accepted copy section.
struct TSyncSection {
  std::string SrcDir;
  std::string SrcMask;  // masks separated by ";"
  std::string DstDir;
  std::string SyncDir;  // "SRC", "DST" or anything else (no removal)
  bool DeleteSrc = false;
  bool SearchSubDirs = false;
  bool BackgroundMode = false;
};

struct TSyncSettings {
  int SectionsCount = 1;               // as read, written back unchanged
  // Accepted sections in file order. There is no limit of 100: a section past it would be lost
  // when the settings are written back.
  std::vector<TSyncSection> Sections;
  bool UseBackground = false;          // some section, accepted or not, asks for the background thread
  long long CheckTime = 60000;         // seconds between runs
  int CopyIfExists = 0;
  bool SameDateTime = false;
  bool StrongCheck = false;
  int LogsCount = 100;
  int FtpConnTimeout = 5000;           // milliseconds
  int Transfers = 4;                   // copies at once when a side is on FTP (1: one at a time)
  int ConsolePort = 8087;              // the page on loopback
  // Folder that relative local paths are taken from (the program folder).
  std::filesystem::path BaseFolder;

  void Read(const TIniFile& ini);
  // Writes back exactly the keys the program owns; the accepted sections move up over rejected ones.
  void Write(TIniFile& ini) const;
};

// The log folder: "Logi" of [Paths] in the depot server's "vkt.ini" when that file is in folder
// (found whatever the case of its name), else "Logi". Relative values are taken from folder.
std::filesystem::path LogFolder(const std::filesystem::path& folder);

}  // namespace vkt
