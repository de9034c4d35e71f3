// What the tests read of the simulated fleet: a bus of group 1, the files a bus received, the
// downloads it served, and the digest of a file as the simulator gives it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/link/transmission_rig.h"
#include "tools/kbxsim/sim_state.h"

namespace vkt::test {

inline kbxsim::VehicleSetup Bus(uint8_t address, uint16_t number) {
  kbxsim::VehicleSetup v;
  v.group = 1;
  v.address = address;
  v.number = number;
  return v;
}

inline std::string Sha(const std::string& bytes) {
  return kbxsim::Sha256Hex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The files the vehicle completed, by kind, in the order they arrived.
inline std::vector<nlohmann::json> Received(TransmissionRig& rig, size_t vehicle, int kind) {
  std::vector<nlohmann::json> out;
  const nlohmann::json v = rig.Vehicle(vehicle);
  for (const nlohmann::json& r : v["received"])
    if (r["kind"] == kind) out.push_back(r);
  return out;
}

inline bool ReportServed(TransmissionRig& rig, size_t vehicle, bool confirmed) {
  const nlohmann::json v = rig.Vehicle(vehicle);
  for (const nlohmann::json& s : v["served"])
    if (s["what"] == "Raport" && s["complete"] == true && s["confirmed"] == confirmed) return true;
  return false;
}

inline int Served(TransmissionRig& rig, size_t vehicle, const std::string& what) {
  int n = 0;
  const nlohmann::json v = rig.Vehicle(vehicle);
  for (const nlohmann::json& s : v["served"]) n += s["what"] == what;
  return n;
}

}  // namespace vkt::test
