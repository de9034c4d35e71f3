#include "tools/kbxsim/state_file.h"

#include <chrono>
#include <cstdio>

#include "common/text.h"

namespace vkt::kbxsim {
namespace {
// Busy links change the state with every frame; the file need not follow each one separately.
constexpr auto kMinInterval = std::chrono::milliseconds(20);
}  // namespace

StateFile::StateFile(SimState& state, std::filesystem::path path) : state_(state), path_(std::move(path)) {
  Write();
  writer_ = std::jthread([this](std::stop_token stop) {
    uint64_t seen = 0;
    while (state_.WaitForChange(seen, stop)) {
      Write();
      std::this_thread::sleep_for(kMinInterval);
    }
  });
}

StateFile::~StateFile() { Stop(); }

void StateFile::Stop() {
  if (!writer_.joinable()) return;
  writer_.request_stop();
  writer_.join();
  Write();
}

void StateFile::Write() {
  if (!WriteFileAtomic(path_, state_.Snapshot().dump()))
    std::fprintf(stderr, "kbxsim: cannot write %s\n", path_.c_str());
}

}  // namespace vkt::kbxsim
