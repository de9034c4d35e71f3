// The event log: a fixed queue of 300 pending entries that any thread fills and the main thread
// writes out to the window model's log lists, the day log file and the running files.
// Queue and QueueNoPort: any thread. Everything else: main thread only.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "vkt/core/journal_lines.h"
#include "vkt/core/log_lists.h"
#include "vkt/core/recent_events.h"

namespace vkt {

class TKonfiguracja;
class TJezyk;

// Destination bits of an entry kind.
namespace log_kind {
inline constexpr int kMonitor = 1;
inline constexpr int kDayFile = 2;
inline constexpr int kError = 8;
inline constexpr int kAdmin = 16;
inline constexpr int kFile = 32;
inline constexpr int kExternal = 64;
inline constexpr int kEvent = 3;       // monitor and day file
inline constexpr int kErrorEvent = 11; // monitor, day file and error list
inline constexpr int kAdminError = 27; // ... and the administrator list
}  // namespace log_kind

struct sLogi {
  uint8_t busy = 0;
  uint8_t port = 0;
  std::string text;
  uint8_t kind = 0;
  uint8_t withTime = 0;
  std::chrono::system_clock::time_point time{};
  uint8_t ready = 0;
  uint8_t journal = journal::kByKind;  // the priority on standard error (JournalLines)
};

enum class DayFileReason { kStartUp, kMidnight };

class TEventLog {
 public:
  static constexpr int kSlots = 300;

  TEventLog() = default;
  ~TEventLog();
  TEventLog(const TEventLog&) = delete;
  TEventLog& operator=(const TEventLog&) = delete;

  // The writer's sources: port names, location flags, Logi and Start of the configuration, the
  // language texts, and the depot folder that holds the running files and the relative Logi.
  // Without them lines carry "p-<n>" port names and the files go to "Logi" and the current folder.
  void Attach(TKonfiguracja& config, const TJezyk& texts, std::filesystem::path depot);
  // The window title, named in the day file header.
  void SetTitle(std::string title) { title_ = std::move(title); }
  // The day file header's lines about the machine (each ended by CR LF, UTF-8): the system and
  // drive lines come before the "Link:" line, the serial port lines after it.
  struct HeaderSource {
    std::function<std::string()> system;
    std::function<std::string()> serial;
  };
  void SetHeaderSource(HeaderSource source) { header_ = std::move(source); }
  // Where the trouble lines go with their priority prefix (standard error; -1: nowhere).
  void SetJournalFd(int fd) { journal_.SetFd(fd); }
  // Writes the listing of the current data files into the log after a day file change.
  void SetFileSetListing(std::function<void()> listing) { file_set_listing_ = std::move(listing); }

  // Returns the slot index, or -1 when all slots are busy (the entry is then lost).
  // journalPriority: the line's priority on standard error when not the one its kind gives.
  int Queue(std::string_view text, int kind, int port, bool withTime, int journalPriority = journal::kByKind);
  int QueueNoPort(std::string_view text, int kind, bool withTime, int journalPriority = journal::kByKind) {
    return Queue(text, kind, 0, withTime, journalPriority);
  }
  // Queues the entry and has it written before returning (at most 5 tries).
  void QueueAndWrite(std::string_view text, int kind, int port, bool withTime);
  // Writes every ready entry in slot order (the 50 ms timer); does nothing when the queue's
  // mutex is not free within 10 ms.
  void WritePending();
  // Lets the writer's timer sleep while nothing is queued: writerSwitch(false) after a run that
  // left the queue empty, writerSwitch(true) with the next entry queued. Both happen under the
  // queue's mutex, so an entry never waits on a timer that was just switched off.
  void SetWriterSwitch(std::function<void(bool on)> writerSwitch);
  // Writes one entry to its destinations at once, bypassing the queue.
  void WriteEntry(const sLogi& entry);

  // Opens the next day log file of the current moment's day and writes its header; iniPath
  // empty: no copy of the INI file. False when the file could not be created.
  bool OpenDayFile(DayFileReason reason, bool reopened, const std::filesystem::path& iniPath);
  void CloseDayFile();
  bool DayFileOpen() const { return day_fd_ >= 0; }
  const std::filesystem::path& DayFilePath() const { return day_path_; }

  // Puts the last 1000 lines of "AdminVKT.txt", if it exists, into the administrator list.
  void LoadAdminFile();

  TLogLists& Lists() { return lists_; }
  const TLogLists& Lists() const { return lists_; }
  // The entries written lately (main thread), and the entries lost to a full queue (any thread).
  const RecentEvents& Recent() const { return recent_; }
  uint64_t Drops() const { return drops_.load(std::memory_order_relaxed); }

  // The moment stamped on new entries; the main loop refreshes it every 300 ms.
  void SetCurrentMoment(std::chrono::system_clock::time_point now);
  std::chrono::system_clock::time_point CurrentMoment() const;

 protected:
  std::array<sLogi, kSlots> slots_{};

 private:
  std::string Prefix(const sLogi& entry) const;
  std::string Text(int n) const;
  // The current moment, or the system clock's while nobody sets it.
  std::chrono::system_clock::time_point Now() const;
  std::filesystem::path InDepot(const std::filesystem::path& p) const;
  bool WriteDayFile(std::string_view bytes);
  void AppendRunningFile(int bit, const char* name, const std::string& line);
  void Problem(const std::string& text);

  std::atomic<int64_t> moment_ns_{0};
  TKonfiguracja* config_ = nullptr;
  const TJezyk* texts_ = nullptr;
  std::filesystem::path depot_;
  std::string title_;
  HeaderSource header_;
  std::function<void()> file_set_listing_;
  std::function<void(bool)> writer_switch_;
  bool writer_asleep_ = false;  // under the queue's mutex
  TLogLists lists_;
  JournalLines journal_;
  RecentEvents recent_;
  std::atomic<uint64_t> drops_{0};
  int day_fd_ = -1;
  std::filesystem::path day_path_;
  int own_start_ = 0;  // the day file counter when there is no configuration
  int running_failed_ = 0;  // bits of running files whose last write failed (reported once)
  bool resume_after_failure_ = false;  // the day file was lost to a failed write
  std::chrono::system_clock::time_point next_reopen_{};
};

}  // namespace vkt
