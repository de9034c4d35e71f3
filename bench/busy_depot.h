// The busy demo depot of the benchmarks that run the real programs: every port a head the
// simulator serves, and a free loopback port for the console.
// The benchmark's own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/ini.h"

namespace vkt::bench {

// Makes every port a busy head: the simulator serves all eight lines.
inline bool OpenAllPorts(const std::filesystem::path& depot, int ports) {
  vkt::TIniFile ini(depot / "vkt.ini");
  vkt::TIniFile::Batch batch(ini);
  ini.WriteInteger("Main", "IloscPortLCD", ports);
  for (int p = 1; p <= ports; ++p) {
    ini.WriteInteger("Main", "Port" + std::to_string(p) + "CntAnswerLocalizer", 1);
    ini.WriteString("Serial", "COM" + std::to_string(p), (depot / "tty" / ("com" + std::to_string(p))).string());
  }
  return true;
}

// A port nobody listens on now. The probe socket is closed before vkt starts, so no connection
// can land on it.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace vkt::bench
