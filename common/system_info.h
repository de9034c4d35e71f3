// What the day log header tells about the machine: the operating system, its uptime, the
// mounted drives and the serial ports.
// Any thread (no state).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vkt {

// The distribution's name and the kernel, e.g. "Debian GNU/Linux 12 (bookworm), Linux 6.1.0 x86_64".
std::string OsDescription();
// PRETTY_NAME of an os-release text; empty when it has none.
std::string PrettyName(std::string_view os_release);
// Seconds since the operating system started; 0 when unknown.
long OsUptimeSeconds();
std::string ComputerName();

enum class DriveType { kRemovable, kFixed, kRemote, kCdrom, kRamdisk };
// "DRIVE_REMOVABLE", "DRIVE_FIXED", "DRIVE_REMOTE", "DRIVE_CDROM" or "DRIVE_RAMDISK".
std::string_view DriveTypeName(DriveType type);

struct MountEntry {
  std::string device;
  std::string mount_point;
  std::string fs_type;
};
// The lines of /proc/self/mounts, with the octal escapes of blanks undone.
std::vector<MountEntry> ParseMounts(std::string_view text);
// The drive type of a mount, or false for the system's own pseudo file systems and the mounts
// below /proc, /sys, /dev and /run. removable_device: the block device says it is removable.
bool ClassifyMount(const MountEntry& mount, bool removable_device, DriveType& type);

struct DriveInfo {
  std::string mount_point;
  std::string device;
  std::string fs_type;
  DriveType type;
  std::string serial;    // 8 hexadecimal digits of the file system id, "UNKNOW" without one
  uint64_t free_mb = 0;  // free space for ordinary users, whole MB rounded down
};
// The mounted real file systems (folders only), in mount order.
std::vector<DriveInfo> Drives();

struct SerialPortInfo {
  std::string port;    // the path as configured or as listed in /dev/serial/by-id
  std::string device;  // the device it leads to
  bool ready;          // it could be opened (else "BUSY")
};
// The configured port paths, then the /dev/serial/by-id entries that lead elsewhere; each
// opened and closed again to tell READY from BUSY.
std::vector<SerialPortInfo> SerialPorts(const std::vector<std::string>& configured);

}  // namespace vkt
