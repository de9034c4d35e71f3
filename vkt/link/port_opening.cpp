#include "vkt/link/port_opening.h"

#include "vkt/link/rs232.h"
#include "vkt/link/info.h"

namespace vkt {

namespace {

std::string CaptionHead(const PortOpening& p) {
  return "Port:" + std::to_string(p.port) + "-COM" + std::to_string(p.com) + "\r\n";
}

}  // namespace

std::string DefaultSerialDevice(int com) { return "/dev/ttyS" + std::to_string(com - 1); }

std::string OpenPortCaption(const PortOpening& p) {
  std::string caption = CaptionHead(p) + (p.programuj ? " R/W" : " R");
  if (p.lokalizacja) caption += " ?";
  return caption + " Z:" + p.divTimePorts;
}

std::string ClosedPortCaption(const PortOpening& p) { return CaptionHead(p) + "Closed"; }

bool OpenTransmissionPort(Mcommport& port, const PortOpening& p, TPortInfo* panel) {
  port.CloseCom();
  const std::string device = p.device.empty() ? DefaultSerialDevice(p.com) : p.device;
  if (port.Open(device) == 0 && port.VerifyOpen() == 0) {
    port.SetNewParametr(115200, 8, 0, 0);
    // The long time-outs were for one old platform version only; the short ones apply here.
    port.SetNewTimeOuts(0, 0, 2, 1, 2);
    // RTS and DTR fail on a pseudo-terminal, which has no modem lines: harmless.
    port.RTSSet(1);
    port.DTRSet(1);
  }
  const bool open = port.VerifyOpen() == 0;
  if (panel != nullptr) panel->SetCaption(open ? OpenPortCaption(p) : ClosedPortCaption(p));
  return open;
}

void CloseTransmissionPort(Mcommport& port, TPortInfo* panel) {
  port.CloseCom();
  if (panel != nullptr) panel->SetCaption("Closed");
}

}  // namespace vkt
