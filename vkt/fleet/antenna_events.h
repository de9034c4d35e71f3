// The location record lists: every answer the register records becomes one antenna event in
// each of two lists, one per location server, each bounded to CntRec + 1 records (oldest lost).
// Record: any transmission thread (holds "ZapisLoguZdarzeniaAnteny" then
// "OdczytLoguZdarzeniaAnteny"). Take and Size: any thread (hold "OdczytLoguZdarzeniaAnteny").
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "common/clock.h"
#include "vkt/fleet/records.h"

namespace vkt {

struct TAntennaInfo {
  uint8_t ports[kPortCount] = {};  // port 1 first: 1 when the vehicle is there
  uint8_t group = 0;
  uint8_t address = 0;
  uint16_t number = 0;
  std::chrono::system_clock::time_point time{};
  uint16_t line = 0;
  uint8_t brigade = 0;
  uint16_t extraWord = 0;
  uint16_t status = 0;
};

class AntennaEventLists {
 public:
  static constexpr int kLists = 2;
  // cntRec: the "Vozi" CntRec setting.
  AntennaEventLists(int cntRec, const Clock& clock);

  void Record(const uint8_t (&portFlags)[kPortCount], const sParamPojazdu& record);
  // The oldest record of list 0 or 1, removed; nullopt when the list is empty.
  std::optional<TAntennaInfo> Take(int list);
  int Size(int list) const;

 private:
  int cntRec_;
  const Clock& clock_;
  std::deque<TAntennaInfo> lists_[kLists];
};

}  // namespace vkt
