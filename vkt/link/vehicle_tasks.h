// VehicleTasks: the vehicle half of a group turn. For every vehicle of the group that this port
// serves it does what the vehicle's orders and requests call for, one file kind after the other:
// a forced download (report, black-box record, special report, configuration, device list), the
// deletion or the write of a data file, the device searches of its TWX gateway and MOTE device,
// the comparison of their file lists and the acknowledgement of a configuration read.
// Its own transmission thread.
#pragma once

#include "vkt/link/downloads.h"
#include "vkt/link/programming.h"

namespace vkt {

struct PortContext;
struct TransmissionContext;
class PresenceRounds;
class TGrupa;
class TKonfiguracja;
class TKBX3000;
struct VehicleServiceState;

class VehicleTasks {
 public:
  VehicleTasks(PortContext& port, PresenceRounds& presence);

  // The vehicle service of a turn that polled group at its position in the views.
  void ServeGroup(int group, int position);

 private:
  bool ServeVehicle(TGrupa& grupa, int group, int slot);  // false ends the vehicle service
  void RunTasks(TKBX3000& v, VehicleServiceState& s);
  int ChooseBank(const TKBX3000& v, const VehicleServiceState& s, int a) const;
  bool DeviceSearch(TKBX3000& v, VehicleServiceState& s, bool mote);
  bool KindRefused(TKBX3000& v, int kind, const char* what);
  DownloadResult ForcedDownload(TKBX3000& v, VehicleServiceState& s, Download operation);
  void CompareDeviceList(TKBX3000& v, VehicleServiceState& s, bool mote);
  void AcknowledgeConfiguration(TKBX3000& v, VehicleServiceState& s);

  PortContext& port_;
  TransmissionContext& ctx_;
  const TKonfiguracja& cfg_;
  PresenceRounds& presence_;
  FileProgramming programming_;
  Downloads downloads_;
};

}  // namespace vkt
