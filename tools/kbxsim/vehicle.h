// One simulated bus: its KBX controller and, when fitted, its TWX gateway and MOTE device.
// It hears every request frame of the ports that reach it and plans its answers.
// Simulator loop thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/kbxsim/faults.h"
#include "tools/kbxsim/fleet.h"
#include "tools/kbxsim/sim_state.h"
#include "tools/kbxsim/wire.h"

namespace vkt::kbxsim {

struct PlannedAnswer {
  uint32_t delayUs = 0;  // after the end of the request on the line
  std::vector<uint8_t> payload;
  uint8_t mask = 0;
  bool corrupt = false;
};

class SimVehicle {
 public:
  SimVehicle(const VehicleSetup& setup, size_t index, const Fleet& fleet, SimState& state);

  // The answer to one request frame, if the vehicle is addressed and answers at all.
  std::optional<PlannedAnswer> Hear(const RequestFrame& frame);
  const VehicleSetup& Setup() const { return setup_; }

 private:
  enum class Family { Kbx, Twx, Mote };
  struct WriteTransfer {
    Family family = Family::Kbx;
    uint8_t code = 0;
    int kind = -1;
    size_t blockSize = 132;
    std::optional<uint32_t> size;  // from the header of TWX and MOTE inits
    std::string name;
    uint16_t dateWord = 0, timeWord = 0;
    std::map<uint16_t, std::vector<uint8_t>> blocks;
    uint32_t framesHeard = 0;
    bool completed = false;
    std::optional<size_t> receivedEntry;  // index in the state's "received" list
  };
  struct Download {
    Family family = Family::Kbx;
    uint8_t code = 0;
    size_t blockSize = 264;
    std::vector<uint8_t> data;  // whole content, except for recorder kinds
    uint16_t recorderFrames = 0;
    bool recorder = false;      // black box or special report: frames generated on demand
    std::optional<size_t> servedEntry;
    bool finished = false;
  };

  std::optional<PlannedAnswer> Presence(const RequestFrame& frame);
  std::optional<PlannedAnswer> WriteInit(Family family, const RequestFrame& frame);
  std::optional<PlannedAnswer> WriteBlock(Family family, const RequestFrame& frame);
  std::optional<PlannedAnswer> ReadInit(Family family, const RequestFrame& frame);
  std::optional<PlannedAnswer> Confirm(Family family, const RequestFrame& frame);

  bool Addressed(const RequestFrame& frame, size_t groupAt) const;
  std::optional<PlannedAnswer> Ready(Family family, const RequestFrame& frame, uint16_t value);
  std::optional<PlannedAnswer> Block(const RequestFrame& frame, uint16_t number);
  std::optional<PlannedAnswer> Send(AnswerClass cls, std::vector<uint8_t> payload, uint8_t mask, uint32_t delayUs);
  void CompleteWrite();
  void RecordDeletion();
  void UpdateDeviceList(std::vector<DeviceFile>& files, size_t limit);
  std::vector<uint8_t> ReportBytes() const;

  VehicleSetup setup_;
  size_t index_;
  uint32_t turnaroundUs_;
  SimState& state_;
  FaultInjector faults_;
  uint16_t status_;
  uint16_t reportSequence_;
  std::array<Version, kFileKinds> held_;
  std::vector<DeviceFile> mp3Files_, moteFiles_;
  std::optional<WriteTransfer> write_;
  std::optional<Download> download_;
};

}  // namespace vkt::kbxsim
