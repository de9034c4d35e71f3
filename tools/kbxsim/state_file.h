// Keeps the state file up to date: rewrites it atomically whenever the state changed, at most
// every few milliseconds (less often as the state grows: at most a tenth of a processor), and
// once more when stopped. Owns its writer thread; construction and
// Stop from one controlling thread.
#pragma once

#include <filesystem>
#include <thread>

#include "tools/kbxsim/sim_state.h"

namespace vkt::kbxsim {

class StateFile {
 public:
  StateFile(SimState& state, std::filesystem::path path);
  ~StateFile();  // stops and writes the final state
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  void Stop();

 private:
  void Write();

  SimState& state_;
  std::filesystem::path path_;
  std::jthread writer_;
};

}  // namespace vkt::kbxsim
