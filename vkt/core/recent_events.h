// The last entries the event log wrote, numbered from 1 in the order written, for readers that
// page through them (the data API). Bounded: the oldest entry goes when a new one comes.
// Main thread only (the event log's writer adds, the API reads on the main loop).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vkt {

struct RecentEvent {
  uint64_t id = 0;
  std::chrono::system_clock::time_point time{};
  int kind = 0;  // destination bits
  int port = 0;  // 0: no port
  std::string text;
};

class RecentEvents {
 public:
  static constexpr size_t kKept = 5000;

  void Add(std::chrono::system_clock::time_point time, int kind, int port, std::string text);

  struct Filter {
    uint64_t before = 0;  // only ids below this; 0: from the newest
    int kindMask = 0;     // entries sharing a destination bit with this; 0: any
    int port = -1;        // -1: any, 0: entries without a port
    size_t limit = 100;
  };
  // Newest first.
  std::vector<RecentEvent> Page(const Filter& filter) const;
  uint64_t LastId() const { return next_ - 1; }

 private:
  std::deque<RecentEvent> entries_;
  uint64_t next_ = 1;
};

}  // namespace vkt
