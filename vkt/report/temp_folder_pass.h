// The temporary report folder "temp/raporty": the minute's write test, whose result (the usable
// flag) decides whether reports may be downloaded and imported, and the pass at start-up and
// every hour that copies reports whose archive copy failed into the archive and removes the ".t"
// copies of earlier days.
// Main thread; Usable() any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "vkt/depot/depot_context.h"

namespace vkt {

class TempReportFolder {
 public:
  static constexpr const char* kFolder = "temp/raporty";
  static constexpr const char* kTestFile = "testfile.$$$";
  static constexpr const char* kTestText = "Wpis testowy do katalogu TEMP\\Raporty!!!!!!";

  explicit TempReportFolder(DepotContext context) : ctx_(std::move(context)) {}

  // Writes and removes a test file; stores the result in the usable flag and returns it.
  bool TempFolderTest();
  // True when a copy into the archive failed. Without a usable "temp" folder it asks the server
  // to close (closeServer) and returns false.
  bool TempFolderPass();

  bool Usable() const { return usable_.load(std::memory_order_relaxed) != 0; }
  // The server's orderly close; nothing when unset.
  std::function<void()> closeServer;

 private:
  bool WriteTestFile(const std::filesystem::path& folder) const;
  bool CopyIntoArchive(const std::filesystem::path& file);
  void RemoveEarlierDays(const std::filesystem::path& folder);
  std::string NowText() const;
  std::string Text(int n) const;
  void Log(const std::string& text, int kind) const;

  DepotContext ctx_;
  std::atomic<uint8_t> usable_{1};
};

}  // namespace vkt
