/*
 * Sums a port's link counters into a ring of fixed-width time buckets. ReadCounts snapshots the
 * atomics and Growth turns two snapshots into a difference. Add folds that difference into the
 * bucket of its time, and Window reads the ring back oldest first, with empty buckets for spans
 * that no sample reached.
 */
#include "vkt/link/port_series.h"

namespace vkt {

LinkCounts& LinkCounts::operator+=(const LinkCounts& o) {
  answers += o.answers;
  timeouts += o.timeouts;
  checkFailures += o.checkFailures;
  retries += o.retries;
  bytes += o.bytes;
  programmedBytes += o.programmedBytes;
  return *this;
}

// Each figure is loaded on its own, so the snapshot is not one instant across fields. The bytes
// figure sums both directions.
LinkCounts ReadCounts(const PortCounters& c) {
  const auto get = [](const std::atomic<uint64_t>& a) { return a.load(std::memory_order_relaxed); };
  return {.answers = get(c.answers),
          .timeouts = get(c.timeouts),
          .checkFailures = get(c.checkFailures),
          .retries = get(c.retries),
          .bytes = get(c.bytesSent) + get(c.bytesReceived),
          .programmedBytes = get(c.programmedBytes)};
}

// A figure that went down gives 0 instead of wrapping around.
LinkCounts Growth(const LinkCounts& earlier, const LinkCounts& later) {
  const auto d = [](uint64_t a, uint64_t b) { return b > a ? b - a : 0; };
  return {.answers = d(earlier.answers, later.answers),
          .timeouts = d(earlier.timeouts, later.timeouts),
          .checkFailures = d(earlier.checkFailures, later.checkFailures),
          .retries = d(earlier.retries, later.retries),
          .bytes = d(earlier.bytes, later.bytes),
          .programmedBytes = d(earlier.programmedBytes, later.programmedBytes)};
}

// A width or a bucket count below 1 becomes 1.
PortSeries::PortSeries(int widthSeconds, int buckets)
    : width_(widthSeconds > 0 ? widthSeconds : 1), ring_(static_cast<size_t>(buckets > 0 ? buckets : 1)) {
  // No real bucket starts here, so every slot reads as empty until it is used.
  for (Bucket& b : ring_) b.start = INT64_MIN;
}

// This is floor division. With width 10, an `at` of 25 gives 20, and an `at` of -3 gives -10
// rather than 0.
int64_t PortSeries::StartOf(int64_t at) const {
  const int64_t q = at / width_;
  return (at % width_ < 0 ? q - 1 : q) * width_;
}

// The double modulo keeps the slot non-negative. With 4 slots and width 10, start -10 maps to slot
// 3.
size_t PortSeries::SlotOf(int64_t start) const {
  const int64_t n = static_cast<int64_t>(ring_.size());
  return static_cast<size_t>(((start / width_) % n + n) % n);
}

// A sample for a newer span takes over the slot and starts its counts from zero.
void PortSeries::Add(int64_t at, const LinkCounts& counts) {
  const int64_t start = StartOf(at);
  Bucket& b = ring_[SlotOf(start)];
  if (b.start != start) {
    // An older bucket (a late sample of a bucket already reused is dropped).
    if (b.start > start) return;
    b = {start, {}};
  }
  b.counts += counts;
}

// The last element is the bucket holding now. With width 10, 3 slots and now 25, the starts are 0,
// 10 and 20.
std::vector<PortSeries::Bucket> PortSeries::Window(int64_t now) const {
  std::vector<Bucket> out;
  out.reserve(ring_.size());
  const int64_t last = StartOf(now);
  for (int64_t i = static_cast<int64_t>(ring_.size()) - 1; i >= 0; --i) {
    const int64_t start = last - i * width_;
    const Bucket& b = ring_[SlotOf(start)];
    out.push_back(b.start == start ? b : Bucket{start, {}});
  }
  return out;
}

}  // namespace vkt
