// The line display boards' working records and the composition of the text a board is sent:
// the Queue list built from the register, then the Queue, Ready and Job lines or the idle pair.
// Pure over its arguments. ComposeBoardMessage runs with the "ObslugaETLRd" mutex held by its
// caller; BuildQueueText reads the vehicles without it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "vkt/net/line_display_fleet.h"

namespace vkt {

inline constexpr int kLedBoards = 8;
inline constexpr int kBoardHistory = 10;

// displayState of a board.
namespace display_state {
inline constexpr int8_t kConnecting = 0;
inline constexpr int8_t kConnected = 1;  // nothing shown yet
inline constexpr int8_t kShown = 2;      // lists or a job
inline constexpr int8_t kIdle = 3;       // the idle clock
}  // namespace display_state

// One board's working state.
struct TStanPracyETL {
  struct Finished {
    const TKBX3000* vehicle = nullptr;
    int8_t fileType = -1;
    int8_t operation = -1;
  };
  const TKBX3000* currentVehicle = nullptr;
  int8_t jobFileType = -1;
  int8_t jobOperation = -1;
  std::array<Finished, kBoardHistory> history{};  // most recent first
  uint32_t countdown = 0;
  uint8_t idleMinute = 0;

  bool JobSet() const { return jobOperation != -1 || jobFileType != -1; }
};

// Language texts 124, 126, 127 and 128 as the boards show them.
struct BoardTexts {
  std::string operation;  // 124
  std::string writing;    // 126
  std::string vehicle;    // 127
  std::string served;     // 128
};

// Operations that never show a job line (configuration read and the device lists).
bool OperationShowsJob(int code);

// The waiting vehicles of a board, each "+", "-", "!" marked and followed by ","; a single blank
// when only served vehicles are listed; "Err:GR:<g>: Ad:<slot>," for a vehicle that cannot be read.
std::string BuildQueueText(const LineDisplayFleet& fleet, int groupsCount, int board);

// The message for board index `board` (0 … 7), without the final CR LF; empty when nothing is
// to be sent. Updates the board's displayState and idle minute stamp.
std::string ComposeBoardMessage(int board, std::string queue, TStanPracyETL& record, int8_t& displayState,
                                const LineDisplayFleet& fleet, const BoardTexts& texts, int minuteOfHour);

}  // namespace vkt
