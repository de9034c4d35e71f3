// What the simulator received and served, kept as JSON so the state file and the tests read the
// same document. Any thread: every access holds the state's own lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/kbxsim/fleet.h"

namespace vkt::kbxsim {

// One request frame seen on a port; times in microseconds of the system clock, so that the
// logs of two simulator processes can be laid side by side.
struct FrameLog {
  int64_t startUs = 0;
  int64_t endUs = 0;
  uint8_t type = 0;
  uint8_t mask = 0;
  int group = -1;
  int address = -1;
  size_t length = 0;
  bool ok = false;
};

int64_t WallMicros();
std::string Sha256Hex(const std::vector<uint8_t>& bytes);

class SimState {
 public:
  SimState(const Fleet& fleet, int ports, size_t frameLogLimit);

  void SetPortPath(int port, const std::string& path);
  void LogFrame(int port, const FrameLog& frame);
  // A request that broke the link's rules (a transfer request without its mark).
  void CountProtocolError(int port);
  // Runs `edit` on vehicle i's record under the lock and announces the change.
  template <typename Edit>
  void EditVehicle(size_t i, Edit&& edit) {
    {
      std::lock_guard lock(mutex_);
      edit(vehicles_.at(i));
      ++version_;
    }
    changed_.notify_all();
  }
  nlohmann::json Snapshot() const;
  // Waits until the version passes `seen` (and updates it) or stop is asked; false on stop.
  bool WaitForChange(uint64_t& seen, std::stop_token stop);

 private:
  struct PortLog {
    std::string path;
    std::deque<FrameLog> frames;
    uint64_t total = 0;
    uint64_t protocolErrors = 0;
  };
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  uint64_t version_ = 0;
  size_t frameLogLimit_;
  std::vector<PortLog> ports_;
  std::vector<nlohmann::json> vehicles_;
};

}  // namespace vkt::kbxsim
