// The terminal service `IdTCPServerTerminalKBX3X00`: the terminal program asks with
// "KBX_SHOW_SCREEN" which vehicle the operator has selected and gets its number and
// registration text.
// Start, Stop and Join: main thread. The connection threads are the server's own; the flag is
// for the main window's tick, which reads and clears it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vkt/net/tcp_server.h"

namespace vkt {

class TIniFile;
class TKBX3000;

struct TerminalServiceSettings {
  uint16_t port = 8091;
  std::string bind;  // empty: all interfaces
  int maxConnections = 8;
  int maxPerAddress = 4;
  // The terminal program asks once per screen it opens; a minute of silence ends the connection.
  std::chrono::milliseconds idleTimeout{std::chrono::minutes(1)};
  std::chrono::milliseconds requestGrace{std::chrono::seconds(5)};

  // [Terminal] Port (8091) and Bind (all interfaces).
  static TerminalServiceSettings FromIni(const TIniFile& ini);
};

// "KBX3000_SCREEN;Poj=<number>;Rej=<registration>;0A;30" with CR LF; without a selected vehicle
// the number is 0 and the registration empty.
std::string KbxShowScreenReply(const TKBX3000* selected);

// Whether a request line is the "KBX_SHOW_SCREEN" command (its parameters after ";" ignored).
bool IsKbxShowScreen(std::string_view line);

class TerminalService {
 public:
  using SelectedVehicle = std::function<const TKBX3000*()>;

  TerminalService(TerminalServiceSettings settings, SelectedVehicle selected);
  ~TerminalService();

  bool Start(std::string* error = nullptr);
  void Stop();
  void Join();
  uint16_t Port() const { return server_->Active() ? server_->Port() : 0; }

  // Set at every "KBX_SHOW_SCREEN": the status bar's terminal indicator.
  std::atomic<uint8_t> terminalPacket{0};

  // Longest request line kept; the rest of a longer line is dropped.
  static constexpr size_t kMaxLine = 1024;

 private:
  void Serve(TcpConnection& connection);

  SelectedVehicle selected_;
  std::unique_ptr<TcpServer> server_;
};

}  // namespace vkt
