/*
 * Checks the host-description helpers against fixed text and against the live machine. It covers
 * the os-release parser, the uname-based description, uptime and host name, and the mount-table
 * parser with its drive classification. It also checks the drive list, and the serial-port probe,
 * which is given a pseudo-terminal so that at least one port can surely be opened.
 */
#include "common/system_info.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace vkt {
namespace {

TEST(SystemInfo, OsDescriptionUptimeAndName) {
  EXPECT_EQ(PrettyName("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"), "Debian GNU/Linux 12 (bookworm)");
  // Single quotes work like double ones, and the backslash escapes inside are undone, so the value
  // ends with plain quote marks.
  EXPECT_EQ(PrettyName("PRETTY_NAME='A \\\"b\\\"'\n"), "A \"b\"");
  // With no PRETTY_NAME key the result is an empty string, not some other name.
  EXPECT_EQ(PrettyName("NAME=x\n"), "");
  struct utsname names {};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_NE(OsDescription().find(names.release), std::string::npos);
  EXPECT_GT(OsUptimeSeconds(), 0);
  char host[256] = {};
  // One byte is held back so the buffer stays zero-terminated even if the name is cut short.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(ComputerName(), host);
}

TEST(SystemInfo, MountsAreClassifiedLikeDrives) {
  const auto mounts = ParseMounts(
      "proc /proc proc rw 0 0\n"
      "/dev/sda1 / ext4 rw 0 0\n"
      "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
      "server:/export /mnt/nfs nfs4 rw 0 0\n"
      "//srv/share /mnt/smb cifs rw 0 0\n"
      "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
      "tmpfs /tmp tmpfs rw 0 0\n"
      "tmpfs /run/lock tmpfs rw 0 0\n"
      "cgroup2 /mnt/cg cgroup2 rw 0 0\n"
      "overlay / overlay rw 0 0\n"
      "short line\n");
  // Eleven lines go in, but the last has too few fields and is skipped, giving ten entries; the
  // escape \040 in a mount point becomes a space.
  ASSERT_EQ(mounts.size(), 10u);
  EXPECT_EQ(mounts[2].mount_point, "/media/usb stick");
  struct Want {
    bool listed;
    DriveType type;
  };
  // Entries follow input order: proc, the /run/lock tmpfs and cgroup2 are not listed, while the
  // overlay root counts as fixed and both nfs4 and cifs count as remote.
  const Want want[] = {{false, {}}, {true, DriveType::kFixed}, {true, DriveType::kRemovable},
                       {true, DriveType::kRemote}, {true, DriveType::kRemote}, {true, DriveType::kCdrom},
                       {true, DriveType::kRamdisk}, {false, {}}, {false, {}}, {true, DriveType::kFixed}};
  for (size_t i = 0; i < mounts.size(); ++i) {
    DriveType type = DriveType::kFixed;
    // Only the vfat device is flagged removable, and that flag is what turns it into kRemovable.
    const bool removable = mounts[i].device == "/dev/sdb1";
    ASSERT_EQ(ClassifyMount(mounts[i], removable, type), want[i].listed) << mounts[i].mount_point;
    if (want[i].listed) {
      EXPECT_EQ(type, want[i].type) << mounts[i].mount_point;
    }
  }
  EXPECT_EQ(DriveTypeName(DriveType::kCdrom), "DRIVE_CDROM");
}

TEST(SystemInfo, DrivesOfThisMachine) {
  const auto drives = Drives();
  ASSERT_FALSE(drives.empty());
  for (const auto& d : drives) {
    // A serial is either the literal "UNKNOW" or exactly eight hex digits.
    EXPECT_TRUE(d.serial == "UNKNOW" ||
                (d.serial.size() == 8 && std::all_of(d.serial.begin(), d.serial.end(), ::isxdigit)))
        << d.serial;
    EXPECT_NE(d.mount_point.rfind("/proc", 0), 0u);
  }
}

TEST(SystemInfo, SerialPortsReadyOrBusy) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string pty = ptsname(master);
  // The empty name and the repeated pty add no entry of their own; any entries after the two named
  // ports come from /dev/serial/by-id/.
  const auto ports = SerialPorts({pty, "", "/dev/nonexistent-tty", pty});
  ASSERT_GE(ports.size(), 2u);
  EXPECT_EQ(ports[0].port, pty);
  EXPECT_TRUE(ports[0].ready);
  EXPECT_EQ(ports[1].port, "/dev/nonexistent-tty");
  EXPECT_FALSE(ports[1].ready);
  for (size_t i = 2; i < ports.size(); ++i) EXPECT_EQ(ports[i].port.rfind("/dev/serial/by-id/", 0), 0u);
  close(master);
}

}  // namespace
}  // namespace vkt
