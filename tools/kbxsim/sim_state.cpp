/*
 * Keeps the simulator's record of frames, per-port counts and per-vehicle JSON behind one mutex,
 * together with a version number that every change raises. Each writer changes the data and raises
 * the version under the lock, then notifies outside it, so a woken waiter does not at once block
 * on the mutex. A reader calls WaitForChange with the last version it saw and then takes a whole
 * Snapshot, so a burst of changes is read as one. WallMicros and Sha256Hex give wall-clock stamps
 * and the hex SHA-256 of a byte vector.
 */
#include "tools/kbxsim/sim_state.h"

#include <chrono>

#include <fmt/format.h>
#include <sodium.h>

namespace vkt::kbxsim {

int64_t WallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
  // sodium_init runs once, on the first call, through the static's one-time initialisation.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  std::string hex;
  // Two lower-case hex digits per byte: the 32-byte digest becomes 64 characters.
  for (unsigned char c : digest) hex += fmt::format("{:02x}", c);
  return hex;
}

SimState::SimState(const Fleet& fleet, int ports, size_t frameLogLimit)
    : frameLogLimit_(frameLogLimit), ports_(static_cast<size_t>(ports)) {
  for (const VehicleSetup& v : fleet.vehicles) {
    // Records are pushed in fleet order, so index i here matches fleet.vehicles[i] for
    // EditVehicle; every counter starts at zero and every list empty.
    vehicles_.push_back({{"group", v.group},
                         {"address", v.address},
                         {"number", v.number},
                         {"status", v.status},
                         {"answers", {{"presence", 0}, {"ready", 0}, {"data", 0}}},
                         {"dropped", 0},
                         {"corrupted", 0},
                         {"silent", false},
                         {"received", nlohmann::json::array()},
                         {"deleted", nlohmann::json::array()},
                         {"served", nlohmann::json::array()},
                         {"config_acks", 0}});
  }
}

void SimState::SetPortPath(int port, const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    // Ports are numbered from 1; at() throws std::out_of_range for a number outside 1..ports.
    ports_.at(static_cast<size_t>(port - 1)).path = path;
    ++version_;
  }
  changed_.notify_all();
}

void SimState::LogFrame(int port, const FrameLog& frame) {
  {
    std::lock_guard lock(mutex_);
    PortLog& log = ports_.at(static_cast<size_t>(port - 1));
    log.frames.push_back(frame);
    ++log.total;
    while (log.frames.size() > frameLogLimit_) log.frames.pop_front();
    ++version_;
  }
  changed_.notify_all();
}

void SimState::CountProtocolError(int port) {
  {
    std::lock_guard lock(mutex_);
    ++ports_.at(static_cast<size_t>(port - 1)).protocolErrors;
    ++version_;
  }
  changed_.notify_all();
}

nlohmann::json SimState::Snapshot() const {
  std::lock_guard lock(mutex_);
  nlohmann::json ports = nlohmann::json::array();
  for (size_t p = 0; p < ports_.size(); ++p) {
    nlohmann::json frames = nlohmann::json::array();
    for (const FrameLog& f : ports_[p].frames)
      frames.push_back({f.startUs, f.endUs, f.type, f.mask, f.group, f.address, f.length, f.ok});
    ports.push_back({{"port", p + 1},
                     {"path", ports_[p].path},
                     {"frames_total", ports_[p].total},
                     {"protocol_errors", ports_[p].protocolErrors},
                     {"frames", std::move(frames)}});
  }
  return {{"frame_fields", {"start_us", "end_us", "type", "mask", "group", "address", "length", "ok"}},
          {"ports", std::move(ports)},
          {"vehicles", vehicles_}};
}

bool SimState::WaitForChange(uint64_t& seen, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The stop-token wait returns the predicate's value, which is false when stop is asked before
  // the version moves; a version already past seen returns at once.
  if (!changed_.wait(lock, stop, [&] { return version_ != seen; })) return false;
  seen = version_;
  return true;
}

}  // namespace vkt::kbxsim
