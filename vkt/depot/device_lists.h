// The four comparisons between a vehicle's MP3 or MOTE device list and the index file of its
// file set, with the per-vehicle copies of the lists under "Data/ListMP3" and "Data/ListTBL".
// The transmission thread serving the vehicle.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vkt {

class TEventLog;

struct DeviceListPlace {
  std::filesystem::path root;  // the depot folder
  TEventLog* log = nullptr;
  std::chrono::system_clock::time_point now{};  // stamped on the verification log
};

// list: the vehicle's list area (32 bytes an entry), count: its entry count. Each clears out
// first. The ToWrite forms rewrite the vehicle's ".txt" copy and throw std::runtime_error when
// that fails; a missing index gives nothing to write. The ToDelete forms throw when the index
// cannot be read.
void Mp3FilesToWrite(std::vector<std::string>& out, const std::filesystem::path& indexPath,
                     std::span<const uint8_t> list, int count, unsigned pojNr, const DeviceListPlace& place);
void Mp3FilesToDelete(std::vector<std::string>& out, const std::filesystem::path& indexPath,
                      std::span<const uint8_t> list, int count);
void MoteFilesToWrite(std::vector<std::string>& out, const std::filesystem::path& indexPath,
                      std::span<const uint8_t> list, int count, unsigned pojNr, const DeviceListPlace& place);
void MoteFilesToDelete(std::vector<std::string>& out, const std::filesystem::path& indexPath,
                       std::span<const uint8_t> list, int count);

// "Data/ListMP3/00123.txt" and friends under root.
std::filesystem::path VehicleListFile(const std::filesystem::path& root, bool mote, unsigned pojNr,
                                      const char* extension);

}  // namespace vkt
