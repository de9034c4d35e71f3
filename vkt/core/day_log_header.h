// The day log header's lines about the machine: the system with its uptime, the drives, and the
// serial ports of the configuration, in the layout of the header.
// Main thread (it opens and closes the serial devices).
#pragma once

#include <string>
#include <vector>

#include "common/system_info.h"

namespace vkt {

class TKonfiguracja;

// "System: <os> dd-hh:mm:ss.\r\n"
std::string SystemLine(const std::string& os, long uptimeSeconds);
// One "HDD ..." line per drive.
std::string DriveLines(const std::vector<DriveInfo>& drives);
// One " n.Port: ..." line per port.
std::string SerialLines(const std::vector<SerialPortInfo>& ports);

// The serial devices the eight ports are configured to open, each once.
std::vector<std::string> ConfiguredSerialDevices(const TKonfiguracja& config);

}  // namespace vkt
