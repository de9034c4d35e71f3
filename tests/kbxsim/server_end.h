// The server's side of a simulated line in tests: the real serial port and frame link of the
// transmission thread, opened on the simulator's pseudo-terminal.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vkt/link/frame_link.h"
#include "vkt/link/port_opening.h"
#include "vkt/link/rs232.h"

namespace vkt::test {

class ServerEnd {
 public:
  explicit ServerEnd(const std::string& path, int crcMode = 0) {
    open_ = OpenTransmissionPort(port_, {1, 1, path, true, false, ""}, nullptr);
    TLinkSettings settings;
    settings.port = 1;
    settings.NrVKT = 7;
    settings.FirstGroup = 1;
    settings.FFCount = 7;
    settings.CRCMode = crcMode;
    settings.text117 = "Inna grupa";
    settings.text116 = "Stacja";
    TLinkHooks hooks;
    hooks.event = [this](const std::string& text, int) { events.push_back(text); };
    link_ = std::make_unique<TFrameLink>(port_, settings, hooks);
  }

  bool Open() const { return open_; }
  TFrameLink& Link() { return *link_; }
  const sParamPojazdu& Slot(int group, int address) { return link_->GrupaPojazdow()[group][address - 1]; }

  // A presence round as the group service runs it: query, 10 ms, collect for the group window
  // (with room for a loaded test machine).
  ReceiveResult PollGroup(uint8_t group, int vehicles, uint8_t mask = 0, bool codedFollows = false) {
    PresenceQuery q;
    q.group = group;
    q.codedFollows = codedFollows;
    link_->SendPresenceQuery(q, mask, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return link_->Receive(group, 0, mask, AnswerWindowMs(q.answerOffset, q.slotWidth, vehicles) + kSlackMs,
                          LimitMode::kTime, 1000);
  }
  // One vehicle asked by address; the server waits 10 ms, a loaded test machine needs more.
  ReceiveResult PollOne(uint8_t type, uint8_t group, uint8_t address, uint8_t mask = 0, int limitMs = 10 + kSlackMs) {
    port_.PurgeCommPort();
    PresenceQuery q;
    q.type = type;
    q.group = group;
    q.address = address;
    link_->SendPresenceQuery(q, mask, false);
    return link_->Receive(group, address, mask, limitMs, LimitMode::kTime, 100);
  }
  // The answer to a transfer request, with the generous limit of the transfers.
  ReceiveResult Answer(uint8_t group, uint8_t address, uint8_t mask = 0) {
    return link_->Receive(group, address, mask, 1000, LimitMode::kTime, 4000);
  }

  std::vector<std::string> events;

 private:
  static constexpr int kSlackMs = 150;
  Mcommport port_;
  bool open_ = false;
  std::unique_ptr<TFrameLink> link_;
};

}  // namespace vkt::test
