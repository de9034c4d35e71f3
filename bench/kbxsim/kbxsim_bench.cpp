// How fast the simulator answers over a real pty: a single poll's round trip, a report download
// without line pacing (with and without the state file), and the cost of encoding one block.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "tests/kbxsim/server_end.h"
#include "tools/kbxsim/simulator.h"
#include "tools/kbxsim/state_file.h"

namespace {

using namespace vkt;

// Builds a fleet of one vehicle, group 1, address 1, number 11, whose report has the given size,
// with turnaround_us set to zero; the simulator is started before it is returned.
std::unique_ptr<kbxsim::Simulator> StartFleet(uint32_t reportSize) {
  const nlohmann::json fleet = {{"turnaround_us", 0},
                                {"vehicles", {{{"group", 1}, {"address", 1}, {"number", 11},
                                               {"report", {{"size", reportSize}}}}}}};
  auto sim = std::make_unique<kbxsim::Simulator>(kbxsim::ParseFleet(fleet), kbxsim::SimOptions{});
  sim->Start();
  return sim;
}

void BM_SinglePollRoundTrip(benchmark::State& state) {
  auto sim = StartFleet(1000);
  // The server end opens the first port the simulator exposes.
  test::ServerEnd server(sim->PortPaths()[0]);
  for (auto _ : state)
    if (server.PollOne(frame::kQuery, 1, 1).code != 0) state.SkipWithError("no answer");
}
BENCHMARK(BM_SinglePollRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_ReportDownload(benchmark::State& state) {
  constexpr uint32_t kSize = 64 * 1024;
  auto sim = StartFleet(kSize);
  std::optional<kbxsim::StateFile> file;
  const auto path = std::filesystem::temp_directory_path() / ("kbxsim-bench-" + std::to_string(::getpid()));
  // With argument 1 a state file is attached to the simulator state; its path carries the process
  // id.
  if (state.range(0) != 0) file.emplace(sim->State(), path);
  test::ServerEnd server(sim->PortPaths()[0]);
  for (auto _ : state) {
    // Each iteration asks the vehicle for its report from the start, with 264 as the block length
    // the loop below expects.
    server.Link().SendReadInit(frame::kReadInit, 0xA0, 1, 1, 264, 0, 0);
    size_t total = 0;
    ReceiveResult r = server.Answer(1, 1);
    // r.code is the number of data bytes in a block; each full 264-byte block is confirmed with
    // the next number n. A shorter block or a negative code ends the loop, so 65,536 bytes arrive
    // as 248 full blocks and a final 64-byte block.
    for (uint16_t n = 1; r.code >= 0; ++n) {
      total += static_cast<size_t>(r.code);
      if (r.code != 264) break;
      server.Link().SendConfirm(frame::kConfirm, 1, 1, n, 0);
      r = server.Answer(1, 1);
    }
    // Only a download whose block sizes add up to exactly kSize counts as complete.
    if (total != kSize) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(state.iterations() * kSize);
  // The state file is released before its path is removed.
  file.reset();
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReportDownload)->Arg(0)->Arg(1)->ArgName("state_file")->Unit(benchmark::kMillisecond);

void BM_EncodeBlockAnswer(benchmark::State& state) {
  std::vector<uint8_t> data(264);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  // The payload is built once, outside the loop, so only EncodeAnswer is timed.
  const auto payload = kbxsim::BlockAnswerPayload(frame::kBlock, 1, 1, 7, data);
  for (auto _ : state) benchmark::DoNotOptimize(kbxsim::EncodeAnswer(payload, {}));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeBlockAnswer);

}  // namespace

BENCHMARK_MAIN();
