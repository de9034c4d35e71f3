// The depot server's figures for Prometheus in the text exposition format: per port link
// counters and state, the register's vehicle counts, the report archive, the event log's lost
// entries and the process itself.
// Main loop only (it counts the register as the window does).
#pragma once

#include <string>

namespace vkt {

class TForm1;

std::string DepotMetrics(TForm1& form);

}  // namespace vkt
