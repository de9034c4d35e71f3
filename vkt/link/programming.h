// FileProgramming: writing a data file into a vehicle (KBX controller, TWX gateway or MOTE
// device) and deleting one. It polls the vehicle, sends the write init, sends the numbered data
// blocks the vehicle's ready answers ask for, asks the master for permission on the way (serving
// its group in between while it waits) and books the result in the register.
// Its own transmission thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vkt {

struct PortContext;
struct TransmissionContext;
class PresenceRounds;
class TKonfiguracja;
class TKBX3000;

// What the vehicle service does with a file kind of a vehicle.
enum class FileTask : uint8_t { kNone, kWrite, kDelete };

// The programming procedure's results; every one below 0 counts as a failed service.
enum class ProgrammingResult : int8_t {
  kDone = 0,
  kNothingSent = -1,  // no TWX or MOTE answer, or no usable file name
  kNotOpened = -2,
  kNotReady = -3,     // no ready answer to the write init
  kFailed = -4,       // the data phase ended without the whole file confirmed
  kNoAnswer = -5,     // the vehicle did not answer the polls before
};

class FileProgramming {
 public:
  FileProgramming(PortContext& port, PresenceRounds& presence);

  // Writes (or deletes) file kind kind in v. deviceFile: the MP3 or MOTE file for kinds 8 and 9.
  ProgrammingResult Programuj(TKBX3000& v, int kind, FileTask task, const std::string& deviceFile);

  // "mm:ss.mmm" of a transfer's duration (hours dropped).
  static std::string DurationText(std::chrono::steady_clock::duration d);

 private:
  void WaitForPermission();
  void BookResult(TKBX3000& v, int kind, bool ok, bool deletion, bool secondAdvert);

  PortContext& port_;
  TransmissionContext& ctx_;
  const TKonfiguracja& cfg_;
  PresenceRounds& presence_;
};

}  // namespace vkt
