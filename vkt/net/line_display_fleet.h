// What the line display boards read of the vehicle register: the groups and their slots in
// board order, and per vehicle the few facts a board shows. The server reads them from its
// register; tests give a small fleet of their own.
// Any thread: Read may run while transmission threads change the vehicle; it copies whole fields.
#pragma once

#include <cstdint>
#include <string>

namespace vkt {

class TKBX3000;

struct BoardVehicleState {
  uint16_t number = 0;
  bool inUse = false;
  uint8_t listFlags = 0;  // bit i: listed in the Queue and Ready lists of board i
  uint8_t jobFlags = 0;   // bit i: its running jobs are shown on board i
  bool ready = false;     // fully served
  bool inService = false; // an operation was started on it in this service pass
  bool statusBit1 = false;
  bool minusMarker = false;
  bool dueMarked = false; // a due file of a kind its controller supports and the table marks
  uint8_t percent = 0;

  bool Listed(int board) const { return (listFlags >> board) & 1; }
  bool Job(int board) const { return (jobFlags >> board) & 1; }
};

class LineDisplayFleet {
 public:
  virtual ~LineDisplayFleet() = default;
  // Positions 1 … GroupsCount, in board order.
  virtual int GroupsCount() const = 0;
  virtual int GroupNumber(int position) const = 0;
  // The configured number of vehicles of the group at that position.
  virtual int VehicleCount(int position) const = 0;
  // nullptr when the slot holds no vehicle.
  virtual const TKBX3000* Vehicle(int position, int slot) const = 0;
  // Throws when the vehicle cannot be read.
  virtual BoardVehicleState Read(const TKBX3000& vehicle) const = 0;
  // Display name of file kind 0 … 11.
  virtual std::string KindName(int kind) const = 0;
};

}  // namespace vkt
