#include "vkt/net/location_service.h"

#include "common/ini.h"
#include "vkt/net/location_command.h"
#include "vkt/net/location_reply.h"

namespace vkt {

LocationServiceSettings LocationServiceSettings::FromIni(const TIniFile& ini) {
  LocationServiceSettings s;
  s.port = static_cast<uint16_t>(ini.ReadInteger("Vozi", "Port", 8090));
  s.bind = ini.ReadString("Vozi", "Bind", "");
  return s;
}

LocationService::LocationService(AntennaEventLists& lists, LocationServiceSettings settings, std::string host,
                                 const Clock& clock)
    : lists_(lists), settings_(std::move(settings)), host_(std::move(host)), clock_(clock) {
  static const char* const kNames[] = {"IdTCPServerLokalizacja", "IdTCPServerLokalizacja2"};
  for (int list = 0; list < AntennaEventLists::kLists; ++list) {
    TcpServerSettings tcp;
    tcp.bind = settings_.bind;
    // Port 0 lets the system choose a free port for each (tests).
    tcp.port = settings_.port == 0 ? 0 : static_cast<uint16_t>(settings_.port - list);
    tcp.maxConnections = settings_.maxConnections;
    tcp.maxPerAddress = settings_.maxPerAddress;
    tcp.idleTimeout = settings_.idleTimeout;
    tcp.requestGrace = settings_.requestGrace;
    servers_[list] = std::make_unique<TcpServer>(kNames[list], tcp,
                                                 [this, list](TcpConnection& c) { Serve(list, c); });
  }
}

LocationService::~LocationService() {
  Stop();
  Join();
}

bool LocationService::Start(std::string* error) {
  bool ok = true;
  for (auto& server : servers_) {
    std::string why;
    if (!server->Start(&why)) {
      ok = false;
      if (error) *error += (error->empty() ? "" : "; ") + server->Name() + ": " + why;
    }
  }
  return ok;
}

void LocationService::Stop() {
  for (auto& server : servers_) server->Stop();
}

void LocationService::Join() {
  for (auto& server : servers_) server->Join();
}

uint16_t LocationService::Port(int server) const {
  if (server < 0 || server >= AntennaEventLists::kLists || !servers_[server]->Active()) return 0;
  return servers_[server]->Port();
}

void LocationService::Serve(int list, TcpConnection& connection) {
  // Each connection keeps its own command text, so a client that sends junk or interleaves
  // with another cannot spoil the other's commands.
  LocationCommandBuffer buffer;
  std::string received;
  while (connection.Receive(received)) {
    for (char byte : received) {
      const LocationCommand command = FeedLocationByte(buffer, byte);
      if (command == LocationCommand::kNone) continue;
      locationPacket = 1;
      locationUsed = 1;
      if (command == LocationCommand::kUnknown) continue;
      connection.MarkRequest();
      // The record leaves the list before it is sent: the read mutex is never held while a slow
      // client takes its bytes, so recording never waits for the network.
      const std::optional<TAntennaInfo> record = lists_.Take(list);
      if (!record) continue;
      if (!connection.Send(FormatLocationReply(command, host_, *record, clock_.Now()))) return;
    }
    received.clear();
  }
}

}  // namespace vkt
