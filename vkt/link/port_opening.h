// How a transmission thread opens and closes its serial port, and the port panel captions that
// go with it.
// Its own transmission thread (the first opening runs on the main thread).
#pragma once

#include <string>

namespace vkt {

class Mcommport;
class TPortInfo;

struct PortOpening {
  int port = 1;             // 1 … 8
  int com = 1;              // PortCom<p>
  std::string device;       // [Serial] COM<n>, by default DefaultSerialDevice(com)
  bool programuj = false;   // Port<p>Programuj
  bool lokalizacja = false; // Port<p>Lokalizacja
  std::string divTimePorts; // DivTimePort<p>, comma-separated
};

// "/dev/ttyS<n-1>".
std::string DefaultSerialDevice(int com);

// "Port:<p>-COM<n>\r\n R/W ? Z:<list>" (the parts by the switches) and "...\r\nClosed".
std::string OpenPortCaption(const PortOpening& p);
std::string ClosedPortCaption(const PortOpening& p);
// "Port:<p>-COM<n>\r\ndevice missing": the device went away and is being looked for.
std::string DeviceMissingCaption(const PortOpening& p);
// The device path the port opens.
std::string DevicePath(const PortOpening& p);

// Close, open, 115200 8N1, the short time-outs, RTS and DTR on; sets the panel caption.
// True when the port is open.
bool OpenTransmissionPort(Mcommport& port, const PortOpening& p, TPortInfo* panel);
// Closes the port; the caption becomes "Closed".
void CloseTransmissionPort(Mcommport& port, TPortInfo* panel);

}  // namespace vkt
