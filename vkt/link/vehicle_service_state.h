// What the group service keeps per vehicle between turns and across ports besides the register's
// own fields: hold flags of the bank kinds, the TWX and MOTE search counters, the service-mode-only
// flag, the line display's in-service flag, the progress byte, the programming-done mark, the
// once-per-pass guard of the configuration acknowledgement, and the device files still to write.
// Any thread: For() hands out an entry that lives as long as the table; an entry's fields are
// written by the thread that owns the vehicle (its owner port), whole bytes and words at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vkt {

class TKBX3000;

struct VehicleServiceState {
  static constexpr int kFirstSearchPeriod = 15;

  std::atomic<uint8_t> hold[4] = {};    // kinds 0 … 3 kept from being chosen
  int twxSearchCount = 0;
  int twxSearchPeriod = kFirstSearchPeriod;
  int moteSearchCount = 0;
  int moteSearchPeriod = kFirstSearchPeriod;
  std::atomic<uint8_t> serviceModeOnly{0};
  std::atomic<uint8_t> inService{0};    // an operation was started in this pass
  std::atomic<uint8_t> progress{0};     // percent of the file being written
  std::atomic<uint8_t> programmingDone{0};
  uint8_t configAcknowledged = 0;       // acknowledgement sent in this pass
  std::vector<std::string> mp3ToWrite, mp3ToDelete;
  std::vector<std::string> moteToWrite, moteToDelete;
};

class VehicleServiceStates {
 public:
  VehicleServiceState& For(const TKBX3000* vehicle) {
    std::lock_guard lock(mutex_);
    return states_[vehicle];  // node-based: references stay valid as the table grows
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const TKBX3000*, VehicleServiceState> states_;
};

}  // namespace vkt
