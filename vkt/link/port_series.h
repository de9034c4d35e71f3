// A port's link figures over time in fixed memory: the counters' growth summed into buckets of
// one width (10 s for the last hour, 5 min for the last day); a bucket slot is reused once its
// time has passed out of the window, so a quiet port costs nothing and old figures fall away.
// One thread at a time (the console samples and reads it on the main loop).
#pragma once

#include <cstdint>
#include <vector>

#include "vkt/link/port_counters.h"

namespace vkt {

// What a port's counters grew by over a stretch of time.
struct LinkCounts {
  uint64_t answers = 0;
  uint64_t timeouts = 0;
  uint64_t checkFailures = 0;
  uint64_t retries = 0;
  uint64_t bytes = 0;            // both ways
  uint64_t programmedBytes = 0;

  LinkCounts& operator+=(const LinkCounts& o);
  bool operator==(const LinkCounts&) const = default;
};

// The counters' figures now (each read on its own).
LinkCounts ReadCounts(const PortCounters& c);
// later - earlier per figure; a figure that went down (never expected) counts 0.
LinkCounts Growth(const LinkCounts& earlier, const LinkCounts& later);

class PortSeries {
 public:
  struct Bucket {
    int64_t start = 0;  // seconds since the epoch, a multiple of the width
    LinkCounts counts;
  };

  PortSeries(int widthSeconds, int buckets);

  // Adds counts to the bucket that holds the moment at (seconds since the epoch).
  void Add(int64_t at, const LinkCounts& counts);
  // The window ending with the bucket that holds now, oldest first; a bucket nothing was added
  // to in that time comes back with zero counts.
  std::vector<Bucket> Window(int64_t now) const;
  int Width() const { return width_; }

 private:
  int64_t StartOf(int64_t at) const;
  size_t SlotOf(int64_t start) const;

  int width_;
  std::vector<Bucket> ring_;
};

}  // namespace vkt
