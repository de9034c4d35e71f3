// The simulated fleet on its serial lines: reads the server's frames, lets every vehicle that
// a port reaches hear them, and sends the answers at their time, optionally at the pace of a
// 115200-baud line. Start/Stop from one controlling thread; the loop runs on its own thread;
// State() and PortPaths() from any thread.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/kbxsim/byte_capture.h"
#include "tools/kbxsim/fleet.h"
#include "tools/kbxsim/line_end.h"
#include "tools/kbxsim/sim_state.h"
#include "tools/kbxsim/vehicle.h"
#include "tools/kbxsim/wire.h"

namespace vkt::kbxsim {

struct SimOptions {
  int ports = 1;
  std::vector<std::string> links;    // symlink to the pty of port i+1 (may be shorter than ports)
  std::vector<std::string> devices;  // device for port i+1 instead of a new pty
  bool lineRate = false;
  size_t frameLogLimit = 2000;       // frames kept per port in the state
  std::string capture;               // every chunk read from the lines goes to this file (ByteCapture)
};

class Simulator {
 public:
  // Opens every line; throws std::runtime_error when one cannot be opened.
  Simulator(Fleet fleet, SimOptions options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  void Start();
  // Ends the loop; the capture is complete on disk after it.
  void Stop();
  std::vector<std::string> PortPaths() const;
  SimState& State() { return state_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Port {
    explicit Port(LineEnd l) : line(std::move(l)) {}
    LineEnd line;
    RequestParser parser;
    Clock::time_point markDeadline{};  // a frame waits for its transfer mark until then
    Clock::time_point markEnd{};       // when that frame ended on the line
    Clock::time_point rxLineFree{};
    Clock::time_point frameStart{};
    std::multimap<Clock::time_point, std::vector<uint8_t>> scheduled;
    std::deque<uint8_t> tx;
    Clock::time_point txNext{};
    bool txBlocked = false;
    bool gone = false;
  };

  void Loop(std::stop_token stop);
  // wokeAt: when these bytes ended the loop's wait, if known.
  void Receive(size_t port, std::optional<Clock::time_point> wokeAt);
  void Heard(size_t port, const RequestFrame& frame, Clock::time_point end);
  void ExpireMark(size_t port, Clock::time_point now);
  void Release(Port& port, Clock::time_point now);
  void Flush(size_t port, Clock::time_point now);
  int64_t WallOf(Clock::time_point t) const;

  Fleet fleet_;
  SimOptions options_;
  SimState state_;
  std::vector<std::unique_ptr<Port>> ports_;
  std::vector<SimVehicle> vehicles_;
  std::unique_ptr<ByteCapture> capture_;
  int wakeFd_ = -1;
  Clock::time_point steadyAnchor_;
  int64_t wallAnchorUs_ = 0;
  std::jthread loop_;
};

}  // namespace vkt::kbxsim
