// Transmission figures against the simulator at line rate (115200 baud, 87 µs a byte):
//  1. programming a 200 KB timetable into one bus, and its ratio to the line's raw capacity for
//     the same frames and answers;
//  2. the server's turnaround between a ready answer arriving and the next block leaving;
//  3. a presence round of a 255-bus group: the server's time beyond the announced slot window.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/link/pty.h"
#include "tests/link/transmission_rig.h"
#include "vkt/link/frames.h"

namespace {

using namespace vkt;
using namespace vkt::test;
using nlohmann::json;

constexpr double kByteUs = 1e6 * 10 / 115200;  // 86.8 µs
constexpr int kSimPreamble = 3;

size_t WireBytes(std::span<const uint8_t> payload, FrameCheck check, int preamble, size_t trailing) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> tail(trailing, frame::kTransferMark);
  EncodeFrame(payload, check, 0, preamble, tail, out);
  return out.size();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

void Programming() {
  TransmissionRig rig;
  const char* kb = std::getenv("VKT_BENCH_KB");  // a smaller file for tracing runs
  const size_t size = (kb ? std::strtoul(kb, nullptr, 10) : 200) * 1024;
  const std::string rj = DataFile(size, Date(24, 3, 1), 1);
  WriteFile(rig.Root() / "RJ/RJ240301.011", rj);
  kbxsim::VehicleSetup bus;
  bus.number = 1;
  rig.fleet.vehicles = {bus};
  rig.Config().Group[1] = 1;
  rig.simOptions.lineRate = true;
  rig.simOptions.frameLogLimit = 10000;
  rig.turnLimit = std::chrono::minutes(2);
  rig.Start();
  if (!rig.TurnsUntil([&] { return !rig.Vehicle(0)["received"].empty(); }, 40)) {
    std::printf("programming: not completed\n%s", rig.Dump().c_str());
    return;
  }
  const json state = rig.Sim().State().Snapshot();
  const json& frames = state["ports"][0]["frames"];
  const int64_t done = state["vehicles"][0]["received"][0]["t_us"];
  int64_t initStart = 0;
  std::vector<json> data;
  for (const json& f : frames) {
    if (f[2] == frame::kWriteInit && f[6] == 5 && initStart == 0) initStart = f[0];
    if (f[2] == frame::kData && initStart != 0) data.push_back(f);
  }
  // The line's own time for the same exchange: init, every block and its ready answer.
  const auto ready = ReadyAnswerPayload(frame::kReady, 1, 1, 0, 1);
  const size_t answer = WireBytes(ready, FrameCheck::kXor, kSimPreamble, 0);
  const int preamble = rig.Config().FFCount;
  size_t bytes = WireBytes(WriteInitPayload(0x55, 1, 1, 0xFD), FrameCheck::kXor, preamble, 1) + answer;
  std::vector<uint8_t> block(132);
  for (size_t n = 0; n * 132 <= size; ++n) {
    const size_t len = std::min<size_t>(132, size - n * 132);
    std::vector<uint8_t> chunk(rj.begin() + static_cast<long>(n * 132), rj.begin() + static_cast<long>(n * 132 + len));
    if (chunk.empty()) chunk.push_back(0);
    bytes += WireBytes(DataBlockPayload(frame::kData, 1, 1, static_cast<uint16_t>(n), chunk), FrameCheck::kXor, preamble, 1) + answer;
  }
  const uint32_t turnaroundUs = rig.fleet.turnaroundUs;
  const double rawMs = (bytes * kByteUs + (data.size() + 1) * turnaroundUs) / 1000.0;
  const double tookMs = (done - initStart) / 1000.0;
  std::printf("programming %zu KB: %zu blocks, %.0f ms; line capacity %.0f ms (%zu bytes at 87 us, vehicle turnaround %u us); ratio %.3f\n",
              size / 1024, data.size(), tookMs, rawMs, bytes, turnaroundUs, tookMs / rawMs);

  // Turnaround: from the ready answer's last byte leaving the simulator to the next block's first
  // byte reaching it. The simulator stamps a frame when its type byte has fully arrived at line
  // rate, after the preamble, DLE and STX; the last answer byte leaves one byte time before the
  // answer's end on the line. A late simulator counts against the server.
  const int leadIn = preamble + 3;
  std::vector<double> gaps;
  for (size_t i = 1; i < data.size(); ++i) {
    const double answerLastByte = double(data[i - 1][1]) + turnaroundUs + (answer - 1) * kByteUs;
    const double blockFirstByte = double(data[i][0]) - leadIn * kByteUs;
    gaps.push_back(blockFirstByte - answerLastByte);
  }
  std::printf("turnaround (ready answer's last byte out -> next block's first byte in): median %.0f us, p99 %.0f us "
              "over %zu blocks (before: median 609 us, p99 2.6 ms; target: median < 100 us, p99 < 1 ms)\n",
              Percentile(gaps, 0.5), Percentile(gaps, 0.99), gaps.size());
}

// The floor the pseudo-terminal sets: one byte there and one back between two threads, each
// waiting in poll as the server and the simulator do.
void PtyFloor() {
  Pty pty;
  const int line = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  ::tcgetattr(line, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(line, TCSANOW, &t);
  constexpr int kRounds = 2000;
  std::thread echo([&] {
    uint8_t b = 0;
    for (int i = 0; i < kRounds; ++i) {
      pollfd p{line, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0 || ::read(line, &b, 1) != 1 || ::write(line, &b, 1) != 1) return;
    }
  });
  std::vector<double> trips;
  for (int i = 0; i < kRounds; ++i) {
    const uint8_t b = static_cast<uint8_t>(i);
    uint8_t back = 0;
    const auto start = std::chrono::steady_clock::now();
    if (::write(pty.Master(), &b, 1) != 1) break;
    pollfd p{pty.Master(), POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0 || ::read(pty.Master(), &back, 1) != 1) break;
    trips.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  echo.join();
  ::close(line);
  std::printf("pseudo-terminal floor (one byte there and back, both sides in poll): median %.0f us, p99 %.0f us "
              "over %zu round trips\n",
              Percentile(trips, 0.5), Percentile(trips, 0.99), trips.size());
}

void PresenceRound() {
  TransmissionRig rig;
  rig.Config().Group[1] = 255;
  for (int a = 1; a <= 255; ++a) {
    kbxsim::VehicleSetup bus;
    bus.address = static_cast<uint8_t>(a);
    bus.number = static_cast<uint16_t>(1000 + a);
    rig.fleet.vehicles.push_back(bus);
  }
  rig.simOptions.lineRate = true;
  rig.Start();
  const int window = AnswerWindowMs(8, 25, 255);
  std::vector<double> beyond;
  for (int i = 0; i < 8; ++i) {
    const auto start = std::chrono::steady_clock::now();
    rig.Thread().Turn().WakeUp(true);  // a turn on request: presence and register only
    while (rig.Thread().Turn().IsServing(true)) std::this_thread::sleep_for(std::chrono::microseconds(100));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    beyond.push_back(ms - window);
  }
  int inRange = 0;
  for (int a = 1; a <= 255; ++a) inRange += rig.Bus(1, a)->inRange[0];
  std::printf("presence round of 255 buses: window %d ms; beyond it median %.1f ms, max %.1f ms (10 ms of it the wait after the query); %d of 255 in range after 8 rounds\n",
              window, Percentile(beyond, 0.5), Percentile(beyond, 1.0), inRange);
}

}  // namespace

int main() {
  PtyFloor();
  Programming();
  if (!std::getenv("VKT_BENCH_KB")) PresenceRound();
  return 0;
}
