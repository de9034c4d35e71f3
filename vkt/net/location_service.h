// The two location servers, `IdTCPServerLokalizacja` on `Port` of [Vozi] and
// `IdTCPServerLokalizacja2` on `Port` - 1: each hands out the oldest antenna event of its own
// list, one record per request, in the reply format the request names.
// Start, Stop and Join: main thread. The connection threads are the servers' own; the flags
// are for the main window's tick, which reads and clears them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/clock.h"
#include "vkt/fleet/antenna_events.h"
#include "vkt/net/tcp_server.h"

namespace vkt {

class TIniFile;

struct LocationServiceSettings {
  uint16_t port = 8090;       // the first server; the second listens one below
  std::string bind;           // empty: all interfaces
  int maxConnections = 64;    // per server
  int maxPerAddress = 8;      // per server and client address
  // Clients poll, so a connection may rest between questions; two minutes of silence ends it.
  std::chrono::milliseconds idleTimeout{std::chrono::minutes(2)};
  std::chrono::milliseconds requestGrace{std::chrono::seconds(5)};

  // [Vozi] Port (8090) and Bind (all interfaces).
  static LocationServiceSettings FromIni(const TIniFile& ini);
};

class LocationService {
 public:
  // host: the computer's host name, as the replies carry it.
  LocationService(AntennaEventLists& lists, LocationServiceSettings settings, std::string host,
                  const Clock& clock = SystemClock::Instance());
  ~LocationService();

  // Switches both servers on; false (with the reasons) when either could not listen.
  bool Start(std::string* error = nullptr);
  void Stop();
  void Join();

  // Port the server listens on (0 while it is off).
  uint16_t Port(int server) const;

  // Set at every complete command: the status bar's location indicator and the flag that makes
  // closing the window mention the service.
  std::atomic<uint8_t> locationPacket{0};
  std::atomic<uint8_t> locationUsed{0};

 private:
  void Serve(int list, TcpConnection& connection);

  AntennaEventLists& lists_;
  LocationServiceSettings settings_;
  std::string host_;
  const Clock& clock_;
  std::unique_ptr<TcpServer> servers_[AntennaEventLists::kLists];
};

}  // namespace vkt
