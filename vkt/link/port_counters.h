// Running totals of one port's link for the monitoring: frames and bytes each way, answers,
// time-outs, check failures, retries and programmed bytes. Kept beside the threads, so a
// replaced thread goes on counting where the old one stopped.
// Any thread: the port's own transmission thread adds with relaxed atomics (no lock on the send
// path); readers take each figure on its own.
#pragma once

#include <atomic>
#include <cstdint>

namespace vkt {

struct PortCounters {
  std::atomic<uint64_t> framesSent{0};
  std::atomic<uint64_t> framesReceived{0};  // complete frames with a good check
  std::atomic<uint64_t> bytesSent{0};       // bytes on the wire, preamble and escapes included
  std::atomic<uint64_t> bytesReceived{0};
  std::atomic<uint64_t> answers{0};         // presence answers stored for a vehicle
  std::atomic<uint64_t> timeouts{0};
  std::atomic<uint64_t> checkFailures{0};
  std::atomic<uint64_t> retries{0};         // init and data frames sent again after no ready answer
  std::atomic<uint64_t> programmedBytes{0}; // file bytes a vehicle confirmed

  static void Add(std::atomic<uint64_t>& counter, uint64_t n = 1) { counter.fetch_add(n, std::memory_order_relaxed); }
};

}  // namespace vkt
