// The event log: a fixed queue of 300 pending entries that any thread fills and the main thread
// writes out to the window model's log lists, the day log file and the running files.
// Queue and QueueNoPort: any thread. Everything else: main thread only.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vkt {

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
};

class TEventLog {
 public:
  static constexpr int kSlots = 300;

  // Returns the slot index, or -1 when all slots are busy (the entry is then lost).
  int Queue(std::string_view text, int kind, int port, bool withTime);
  int QueueNoPort(std::string_view text, int kind, bool withTime) { return Queue(text, kind, 0, withTime); }

  // The moment stamped on new entries; the main loop refreshes it every 300 ms.
  void SetCurrentMoment(std::chrono::system_clock::time_point now);
  std::chrono::system_clock::time_point CurrentMoment() const;

 protected:
  std::array<sLogi, kSlots> slots_{};

 private:
  std::atomic<int64_t> moment_ns_{0};
};

}  // namespace vkt
