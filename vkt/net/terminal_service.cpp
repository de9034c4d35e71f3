/*
 * Runs the terminal service on a TcpServer whose handler reads newline-ended request lines and
 * answers each KBX_SHOW_SCREEN with the selected vehicle's number and registration. The selection
 * callback is called from the connection threads, once per request. Settings come from the
 * [Terminal] section, and the send timeout keeps the server default.
 */
#include "vkt/net/terminal_service.h"

#include <fmt/format.h>

#include <cstring>

#include "common/ini.h"
#include "common/text.h"
#include "vkt/fleet/kbx3000.h"

namespace vkt {

TerminalServiceSettings TerminalServiceSettings::FromIni(const TIniFile& ini) {
  TerminalServiceSettings s;
  s.port = static_cast<uint16_t>(ini.ReadInteger("Terminal", "Port", 8091));
  s.bind = ini.ReadString("Terminal", "Bind", "");
  return s;
}

std::string KbxShowScreenReply(const TKBX3000* selected) {
  unsigned number = 0;
  std::string registration;
  if (selected) {
    number = selected->ParamCopy().PojNr;
    const sKonfigPojazdu konfig = selected->KonfigCopy();
    // strnlen keeps the registration inside the field when the field has no terminating zero.
    const char* text = konfig.tekst2;  // the 8 bytes at offset 40 of the block
    registration.assign(text, strnlen(text, sizeof konfig.tekst2));
  }
  return fmt::format("KBX3000_SCREEN;Poj={};Rej={};{:02X};{:02X}\r\n", number, registration, 10, 48);
}

bool IsKbxShowScreen(std::string_view line) {
  // Without a ';', find gives npos, so substr keeps the whole line.
  const size_t end = line.find(';');
  return EqualsNoCase(Trim(line.substr(0, end)), "KBX_SHOW_SCREEN");
}

TerminalService::TerminalService(TerminalServiceSettings settings, SelectedVehicle selected)
    : selected_(std::move(selected)) {
  TcpServerSettings tcp;
  tcp.bind = settings.bind;
  tcp.port = settings.port;
  tcp.maxConnections = settings.maxConnections;
  tcp.maxPerAddress = settings.maxPerAddress;
  tcp.idleTimeout = settings.idleTimeout;
  tcp.requestGrace = settings.requestGrace;
  // The handler captures this, and the destructor stops and joins the server before any member
  // goes.
  server_ = std::make_unique<TcpServer>("IdTCPServerTerminalKBX3X00", tcp,
                                        [this](TcpConnection& c) { Serve(c); });
}

TerminalService::~TerminalService() {
  Stop();
  Join();
}

bool TerminalService::Start(std::string* error) { return server_->Start(error); }
void TerminalService::Stop() { server_->Stop(); }
void TerminalService::Join() { server_->Join(); }

void TerminalService::Serve(TcpConnection& connection) {
  std::string line;
  bool overlong = false;
  std::string received;
  // Chunks can split or join lines, so line carries a partial line from one Receive to the next.
  while (connection.Receive(received)) {
    for (char c : received) {
      if (c != '\n') {
        if (line.size() < kMaxLine) line += c;
        else overlong = true;
        continue;
      }
      // An overlong line is ignored even when its kept prefix is the command. Only a recognised
      // command calls MarkRequest, which keeps the slot from eviction.
      if (!overlong && IsKbxShowScreen(line)) {
        terminalPacket = 1;
        connection.MarkRequest();
        if (!connection.Send(KbxShowScreenReply(selected_ ? selected_() : nullptr))) return;
      }
      line.clear();
      overlong = false;
    }
    received.clear();
  }
}

}  // namespace vkt
