// The vehicle list of the data API, taken on the main loop and served from any thread, so that a
// program polling the API neither waits for a busy main loop nor makes it busier. A reader gets
// a list at most kFresh old: an older one is answered at once while a fresh one is asked for, and
// only with none (or one older than kStale) does the reader wait for the main loop.
// Take: main loop only. Answer, Page: any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vkt/ui/console_server.h"

namespace vkt {

class TForm1;

class VehicleSnapshot {
 public:
  struct Row {
    int group = 0;
    bool inRange = false;
    bool blocked = false;
    bool due = false;
    bool reportWaiting = false;
    std::string summary;  // the vehicle's JSON object
  };
  using Rows = std::vector<Row>;
  static constexpr std::chrono::milliseconds kFresh{1000};
  static constexpr std::chrono::milliseconds kStale{10000};

  explicit VehicleSnapshot(TForm1& form) : form_(form) {}

  static Rows Take(TForm1& form);
  // GET /api/v1/vehicles: filters group, inRange, blocked, due, reportWaiting; paging offset, limit.
  static ApiAnswer Page(const Rows& rows, const ApiQuery& query);
  ApiAnswer Answer(const ApiQuery& query);

 private:
  using Clock = std::chrono::steady_clock;
  void Store(Rows rows);

  TForm1& form_;
  std::mutex lock_;
  std::shared_ptr<const Rows> rows_;
  Clock::time_point taken_{};
  bool asked_ = false;
};

}  // namespace vkt
