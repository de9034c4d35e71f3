/*
 * Reports facts about the machine from Linux sources: kernel names from uname, the distribution
 * from os-release, uptime, the host name, mounted file systems and serial ports. Drives parses
 * /proc/self/mounts and drops system and pseudo file systems through ClassifyMount, which sorts
 * the rest into drive types. It then fills each drive's serial and free space from statvfs.
 * Failures give empty or zero values, or leave entries out, rather than raising errors.
 */
#include "common/system_info.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/text.h"

namespace vkt {
namespace {

namespace fs = std::filesystem;

// A file that cannot be read gives empty text.
std::string ReadSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "\040" and the like in mount fields.
std::string Unescape(std::string_view field) {
  // Only a backslash followed by three octal digits is decoded: "a\040b" becomes "a b". Any other
  // backslash is copied as it is.
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + static_cast<long>(i) + 1, field.begin() + static_cast<long>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Folder boundaries count: "/proc/1" is under "/proc", but "/process" is not.
bool Under(std::string_view path, std::string_view folder) {
  return path == folder || (path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
                            path[folder.size()] == '/');
}

bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Resolves links such as by-id names to the real node, finds it under /sys/class/block and reads
// its removable flag. The node's own folder is tried first, then its parent. Anything not under
// /dev, or that cannot be resolved, is reported as not removable.
bool BlockDeviceRemovable(const std::string& device) {
  if (device.rfind("/dev/", 0) != 0) return false;
  std::error_code ec;
  const fs::path real = fs::canonical(device, ec);
  if (ec) return false;
  const fs::path sys = fs::canonical(fs::path("/sys/class/block") / real.filename(), ec);
  if (ec) return false;
  for (const fs::path& dir : {sys, sys.parent_path()})  // a partition asks its disk
    if (fs::exists(dir / "removable", ec)) return Trim(ReadSmallFile(dir / "removable")) == "1";
  return false;
}

// The low 32 bits of the file system id as eight hex digits: 0x1A2B gives "00001A2B". Zero gives
// the fallback text.
std::string FileSystemSerial(unsigned long fsid) {
  const uint32_t id = static_cast<uint32_t>(fsid);
  if (id == 0) return "UNKNOW";
  char text[9];
  std::snprintf(text, sizeof text, "%08X", id);
  return text;
}

}  // namespace

// Takes the first PRETTY_NAME line, strips one pair of matching outer quotes and drops each
// backslash that escapes the next character: PRETTY_NAME="Foo \"X\"" gives Foo "X". Text with no
// such line gives an empty string.
std::string PrettyName(std::string_view os_release) {
  for (const auto& line : SplitLines(os_release)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=".
    std::string value = Trim(line.substr(12));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return "";
}

std::string OsDescription() {
  std::string kernel;
  struct utsname names {};
  if (::uname(&names) == 0)
    kernel = std::string(names.sysname) + " " + names.release + " " + names.machine;
  std::string distribution = PrettyName(ReadSmallFile("/etc/os-release"));
  // /usr/lib/os-release is read only when /etc/os-release yields no name.
  if (distribution.empty()) distribution = PrettyName(ReadSmallFile("/usr/lib/os-release"));
  if (distribution.empty()) return kernel;
  // Both parts give "distribution, kernel"; either part alone is returned as it is.
  return kernel.empty() ? distribution : distribution + ", " + kernel;
}

long OsUptimeSeconds() {
  double seconds = 0;
  std::istringstream(ReadSmallFile("/proc/uptime")) >> seconds;
  // Only the first number in the file is read, and its fraction is cut off; unreadable text gives
  // 0.
  return seconds > 0 ? static_cast<long>(seconds) : 0;
}

std::string ComputerName() {
  std::array<char, 256> name{};
  // The array starts zeroed and one byte is kept back, so a name cut short without a terminator
  // still ends in one.
  if (::gethostname(name.data(), name.size() - 1) != 0) return "";
  return name.data();
}

std::string_view DriveTypeName(DriveType type) {
  switch (type) {
    case DriveType::kRemovable: return "DRIVE_REMOVABLE";
    case DriveType::kFixed: return "DRIVE_FIXED";
    case DriveType::kRemote: return "DRIVE_REMOTE";
    case DriveType::kCdrom: return "DRIVE_CDROM";
    case DriveType::kRamdisk: return "DRIVE_RAMDISK";
  }
  return "";
}

// Only the first three whitespace-separated fields are used, and lines with fewer are skipped.
// Escapes are undone after splitting, because a space inside a field is written as \040.
std::vector<MountEntry> ParseMounts(std::string_view text) {
  std::vector<MountEntry> mounts;
  for (const auto& line : SplitLines(text)) {
    std::istringstream fields(line);
    std::string device, mount_point, fs_type;
    if (!(fields >> device >> mount_point >> fs_type)) continue;
    mounts.push_back(MountEntry{Unescape(device), Unescape(mount_point), Unescape(fs_type)});
  }
  return mounts;
}

// Returns false for mounts that are not drives: anything at or under the system folders, and file
// systems of no listed kind that are not backed by a /dev device. The checks run in order, so
// tmpfs counts as a ramdisk whatever its device name.
bool ClassifyMount(const MountEntry& mount, bool removable_device, DriveType& type) {
  for (std::string_view system : {"/proc", "/sys", "/dev", "/run"})
    if (Under(mount.mount_point, system)) return false;
  const std::string_view fs = mount.fs_type;
  if (IsOneOf(fs, {"tmpfs", "ramfs"})) {
    type = DriveType::kRamdisk;
  } else if (IsOneOf(fs, {"iso9660", "udf"})) {
    type = DriveType::kCdrom;
  } else if (IsOneOf(fs, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs",
                          "9p", "fuse.sshfs", "davfs", "fuse.davfs2"})) {
    type = DriveType::kRemote;
  } else if (mount.device.rfind("/dev/", 0) == 0 || IsOneOf(fs, {"overlay", "zfs", "btrfs"})) {
    // Only this branch uses removable_device.
    type = removable_device ? DriveType::kRemovable : DriveType::kFixed;
  } else {
    return false;  // proc, cgroup, devpts, fuse control and the like
  }
  return true;
}

std::vector<DriveInfo> Drives() {
  std::vector<DriveInfo> drives;
  for (const auto& mount : ParseMounts(ReadSmallFile("/proc/self/mounts"))) {
    DriveType type;
    if (!ClassifyMount(mount, BlockDeviceRemovable(mount.device), type)) continue;
    std::error_code ec;
    if (!fs::is_directory(mount.mount_point, ec)) continue;  // a file bound into place
    if (std::any_of(drives.begin(), drives.end(), [&](const DriveInfo& d) { return d.mount_point == mount.mount_point; }))
      continue;
    DriveInfo drive{mount.mount_point, mount.device, mount.fs_type, type, "UNKNOW", 0};
    struct statvfs st {};
    if (::statvfs(mount.mount_point.c_str(), &st) == 0) {
      drive.serial = FileSystemSerial(st.f_fsid);
      // Space free to unprivileged users, in whole MiB: 1,000,000 free blocks of 4096 bytes give
      // 3906.
      drive.free_mb = static_cast<uint64_t>(st.f_bavail) * st.f_frsize / (1024 * 1024);
    }
    drives.push_back(std::move(drive));
  }
  return drives;
}

// Configured paths come first, then every entry of /dev/serial/by-id. A port reached by two names
// is listed once, under the first, by comparing resolved devices. Each port is opened without
// becoming the controlling terminal and without blocking, then closed at once, only to learn
// whether it can be opened now.
std::vector<SerialPortInfo> SerialPorts(const std::vector<std::string>& configured) {
  std::vector<std::string> paths;
  for (const auto& p : configured)
    if (!p.empty()) paths.push_back(p);
  std::error_code ec;
  for (fs::directory_iterator it("/dev/serial/by-id", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    paths.push_back(it->path().string());

  std::vector<SerialPortInfo> ports;
  for (const auto& path : paths) {
    std::error_code real_ec;
    const fs::path real = fs::canonical(path, real_ec);
    // A path that does not resolve is compared as written.
    const std::string device = real_ec ? path : real.string();
    if (std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo& p) { return p.device == device; }))
      continue;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    ports.push_back(SerialPortInfo{path, device, fd >= 0});
  }
  return ports;
}

}  // namespace vkt
