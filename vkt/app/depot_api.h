// The read-only data API /api/v1 over the depot server's state: ports, groups, vehicles (with
// filters and paging), one vehicle, why its files are or are not due, the file sets and the
// event log; and the monitoring figures for /metrics. Every answer is bounded.
// Main loop only: it reads the register, the panels and the log as the window does; except
// IsHistory and History (any thread: they read the history database only).
#pragma once

#include <map>
#include <string>

#include "vkt/ui/console_server.h"
#include "vkt/app/file_digests.h"

namespace vkt {

class TForm1;

class DepotApi {
 public:
  static constexpr int kDefaultPage = 100;
  static constexpr int kMaxPage = 1000;

  explicit DepotApi(TForm1& form) : form_(form) {}

  // path: after "/api/v1/", without the query.
  ApiAnswer Get(const std::string& path, const ApiQuery& query);

  // vehicles/{group}/{address}/history and ports/{n}/history.
  static bool IsHistory(const std::string& path);
  ApiAnswer History(const std::string& path, const ApiQuery& query);

 private:
  ApiAnswer Ports();
  ApiAnswer Groups();
  ApiAnswer Vehicles(const ApiQuery& query);
  ApiAnswer Vehicle(int group, int address, bool due);
  ApiAnswer Files();
  ApiAnswer Events(const ApiQuery& query);

  TForm1& form_;
  FileDigests digests_;
};

}  // namespace vkt
