// The machine-wide named locks of the server, kept as a process-wide table of timed mutexes
// under the same names, and manual-reset events. Like the platform's mutexes they may be taken
// again by the thread that holds them.
// Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace vkt {

inline constexpr std::string_view kMutexLogQueue = "ZapisLoguWatek";
inline constexpr std::string_view kMutexRegisterUpdate = "ZabezpieczenieAktualizacjaBazaPojazd";
inline constexpr std::string_view kMutexInRangeList = "ZabezpieczenieRysujWZasieguPojazd";
inline constexpr std::string_view kMutexReportStore = "ZabezpieczenieZapisuRapNaHDD";
inline constexpr std::string_view kMutexAntennaWrite = "ZapisLoguZdarzeniaAnteny";
inline constexpr std::string_view kMutexAntennaRead = "OdczytLoguZdarzeniaAnteny";
inline constexpr std::string_view kMutexBlackBox = "ZabezpieczenieZmiennychBBOX";
inline constexpr std::string_view kMutexTerminal = "ZabezpieczenieTerminal";
inline constexpr std::string_view kMutexLedBoards = "ObslugaETLRd";

using NamedMutex = std::recursive_timed_mutex;

// The mutex of that name; unknown names get a mutex of their own too, created on first use.
NamedMutex& GetNamedMutex(std::string_view name);

// Holds a named mutex for a scope. With a time limit it may fail: check Owns().
class NamedLock {
 public:
  explicit NamedLock(std::string_view name);  // waits without limit
  NamedLock(std::string_view name, std::chrono::milliseconds limit);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  bool Owns() const { return owns_; }
  explicit operator bool() const { return owns_; }

 private:
  NamedMutex& mutex_;
  bool owns_;
};

// An event that stays set until it is reset.
class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initially = false) : set_(initially) {}
  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event was set within the limit.
  bool Wait(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_;
};

}  // namespace vkt
