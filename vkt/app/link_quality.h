// The console's link page: per port, how the link fared over the last hour (10 s buckets) and
// the last day (5 min buckets): answers, time-outs, check failures, retries, bytes per second and
// the programming throughput against the line's capacity. A timer on the main loop samples the
// port counters every 10 s into fixed rings, whether a page looks or not.
// Start, Stop and the sampling: main loop only. Answer: any thread but the main loop.
#pragma once

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "vkt/fleet/records.h"
#include "vkt/link/port_series.h"
#include "vkt/ui/console_server.h"

namespace vkt {

class TForm1;

class LinkQuality {
 public:
  static constexpr int kStepSeconds = 10;
  static constexpr int kHourBuckets = 3600 / kStepSeconds;
  static constexpr int kDayStepSeconds = 300;
  static constexpr int kDayBuckets = 86400 / kDayStepSeconds;
  // 115200 baud, 10 bits a byte on the wire.
  static constexpr double kLineBytesPerSecond = 115200.0 / 10;

  explicit LinkQuality(TForm1& form) : form_(form) {}
  LinkQuality(const LinkQuality&) = delete;
  LinkQuality& operator=(const LinkQuality&) = delete;

  void Start();
  void Stop();
  void Sample(int64_t now);
  // "hour" or "day": per port with a transmission thread, the window of each figure.
  nlohmann::json Window(bool day, int64_t now) const;

  // GET /api/view/links?range=hour|day.
  ApiAnswer Answer(const ApiQuery& query);

 private:
  struct Port {
    PortSeries hour{kStepSeconds, kHourBuckets};
    PortSeries day{kDayStepSeconds, kDayBuckets};
    LinkCounts last;
    bool started = false;
  };

  TForm1& form_;
  std::array<Port, kPortCount> ports_;
  int timer_ = 0;
};

}  // namespace vkt
