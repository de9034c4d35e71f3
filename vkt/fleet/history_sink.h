// Where the register and the transmission threads hand what happened to a vehicle for its
// history: visits (in range on a port from–to), transfers, downloads and faults.
// Any thread: an implementation takes each call without waiting for a disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vkt {

struct HistoryVehicle {
  int group = 0;
  int address = 0;
  int number = 0;  // PojNr
};

class HistorySink {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~HistorySink() = default;

  // The vehicle came into range of a port (entered) or left it.
  virtual void Visit(const HistoryVehicle& v, int port, bool entered, TimePoint at) = 0;
  // A file written into the vehicle or deleted in it (file "XXX").
  virtual void Transfer(const HistoryVehicle& v, int port, int kind, const std::string& file, uint64_t bytes,
                        int64_t durationMs, bool ok, int retries, TimePoint at) = 0;
  // A download from the vehicle: kind as the archive names it, the archive name when stored.
  virtual void Download(const HistoryVehicle& v, int port, int kind, uint64_t bytes, bool ok,
                        const std::string& archiveName, TimePoint at) = 0;
  // A time-out, a failed check or a block, in words.
  virtual void Fault(const HistoryVehicle& v, int port, const std::string& what, TimePoint at) = 0;
};

}  // namespace vkt
