/*
 * Formats the machine lines of the day log header, each ended by CR LF.
 */
#include "vkt/core/day_log_header.h"

#include <fmt/format.h>

#include <algorithm>

#include "vkt/core/konfiguracja.h"

namespace vkt {

std::string SystemLine(const std::string& os, long uptimeSeconds) {
  // A negative uptime is shown as zero.
  const long s = std::max(uptimeSeconds, 0L);
  // Days, then hours, minutes and seconds: 90061 s gives 01-01:01:01.
  return fmt::format("System: {} {:02d}-{:02d}:{:02d}:{:02d}.\r\n", os, s / 86400, s / 3600 % 24, s / 60 % 60, s % 60);
}

std::string DriveLines(const std::vector<DriveInfo>& drives) {
  std::string lines;
  for (const auto& d : drives) {
    // Only fixed and remote drives show a serial and free space; the other drives get single
    // spaces there.
    const bool sized = d.type == DriveType::kFixed || d.type == DriveType::kRemote;
    lines += fmt::format("HDD {} - {:<15} -{:<15}{}\r\n", d.mount_point, DriveTypeName(d.type),
                         sized ? d.serial : " ", sized ? fmt::format("FREE: {:6d} MB", d.free_mb) : " ");
  }
  return lines;
}

std::string SerialLines(const std::vector<SerialPortInfo>& ports) {
  std::string lines;
  unsigned n = 0;
  // Numbering starts at 1.
  for (const auto& p : ports)
    lines += fmt::format("{:2d}.Port: {} : {} - {}. \r\n", ++n, p.port, p.device, p.ready ? "READY" : "BUSY");
  return lines;
}

std::vector<std::string> ConfiguredSerialDevices(const TKonfiguracja& config) {
  std::vector<std::string> devices;
  for (int i = 0; i < TKonfiguracja::kPorts; ++i) {
    std::string device = config.ComDevice(config.PortCom[i]);
    // Ports that share a device list it once, in first-seen order.
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace vkt
