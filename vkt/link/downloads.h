// Downloads: reading data out of a vehicle: its report, black-box record, special report and
// configuration, and the file lists of its TWX gateway or MOTE device, in 264-byte blocks each
// confirmed by number; then storing what was read (report archive, configuration block, device
// list copies) and running the tally of a complete black-box pair.
// Its own transmission thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vkt/link/frames.h"

namespace vkt {

struct PortContext;
struct TransmissionContext;
class PresenceRounds;
class TKonfiguracja;
class TKBX3000;
struct sParamPojazdu;

// The download's results; every one below 0 counts as a failed service.
enum class DownloadResult : int8_t {
  kDone = 0,
  kFailed = -1,
  kNoAnswer = -2,  // the vehicle (or its TWX gateway or MOTE device) did not answer the polls
};

class Downloads {
 public:
  static constexpr size_t kDownloadBufferSize = 11059200;

  Downloads(PortContext& port, PresenceRounds& presence);

  DownloadResult Pobierz(TKBX3000& v, Download kind);
  // Runs the tally program over the last black-box pair and stores its output.
  void RunTally(TKBX3000& v);

 private:
  int FetchBlocks(TKBX3000& v, Download kind, uint8_t mask, uint16_t& frame, uint16_t direction, int& L, int& K,
                  size_t& total, int firstResult);
  void ReportDone(TKBX3000& v, size_t n, int L, int K, const std::string& duration, int& result);
  void WriteConfigurationFile(const std::vector<uint8_t>& report, unsigned pojNr);
  void RecorderDone(TKBX3000& v, Download kind, size_t n, int L, int K, const std::string& duration);
  void ConfigurationDone(TKBX3000& v, size_t n);
  void ListDone(TKBX3000& v, Download kind, size_t n);
  std::string StoreReport(Download kind, const std::string& description, const uint8_t* data, size_t length,
                          const sParamPojazdu& vehicle, const std::string& replacesUncertain = {});

  PortContext& port_;
  TransmissionContext& ctx_;
  const TKonfiguracja& cfg_;
  PresenceRounds& presence_;
  std::vector<uint8_t> downloadBuffer_;  // empty between downloads
};

}  // namespace vkt
