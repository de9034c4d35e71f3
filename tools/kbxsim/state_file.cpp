#include "tools/kbxsim/state_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/stoppable_condition.h"
#include "common/text.h"

namespace vkt::kbxsim {
namespace {
// Busy links change the state with every frame; the file need not follow each one separately.
constexpr auto kMinInterval = std::chrono::milliseconds(20);
// A whole fleet's state grows to megabytes over an hour, and each write copies it under the
// state's lock and serialises all of it: the writer rests so many times as long as its last write
// took, so that it never takes more than a tenth of a processor from the simulated buses.
constexpr int kRestPerWrite = 9;
}  // namespace

StateFile::StateFile(SimState& state, std::filesystem::path path) : state_(state), path_(std::move(path)) {
  Write();
  writer_ = std::jthread([this](std::stop_token stop) {
    uint64_t seen = 0;
    while (state_.WaitForChange(seen, stop)) {
      const auto started = std::chrono::steady_clock::now();
      Write();
      const auto rest = std::max<std::chrono::steady_clock::duration>(
          kMinInterval, kRestPerWrite * (std::chrono::steady_clock::now() - started));
      // The rest ends early when the simulator stops, which writes the final state at once.
      SleepUnlessStopped(stop, std::chrono::duration_cast<std::chrono::milliseconds>(rest));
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
