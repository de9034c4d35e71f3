/*
 * Runs the line display thread and keeps the board records that the transmission threads update.
 * Execute visits one board per turn and counts its countdown down under the named mutex, handling
 * the board when the count is zero. HandleBoard connects, or builds the queue outside the lock and
 * composes inside it, then sends the message as CP1250 with CR LF. The Set and Done calls change
 * boards_ under the same mutex, and a changed job zeroes the countdown.
 */
#include "vkt/net/ledmatrix.h"

#include <optional>

#include "common/ini.h"
#include "common/named_mutex.h"
#include "common/text.h"
#include "vkt/core/jezyk.h"
#include "vkt/core/texts.h"

namespace vkt {
namespace {

// The transmission threads wait for the boards' mutex in 50 ms slices.
class BoardsLockSliced {
 public:
  // Each attempt waits up to 50 ms and the loop repeats, so construction finishes only once a lock
  // owns the mutex.
  BoardsLockSliced() {
    while (!lock_ || !lock_->Owns()) lock_.emplace(kMutexLedBoards, std::chrono::milliseconds(50));
  }

 private:
  std::optional<NamedLock> lock_;
};

}  // namespace

LedMatrixSettings LedMatrixSettings::FromIni(const TIniFile& ini) {
  LedMatrixSettings s;
  s.enable = ini.ReadBool("EXTERN_TABLE", "Enable", false);
  s.host = ini.ReadString("EXTERN_TABLE", "HOST", "127.0.0.1");
  return s;
}

LED_Matrix::LED_Matrix(LedMatrixSettings settings, const LineDisplayFleet& fleet, const TJezyk& jezyk,
                       const Clock& clock)
    : settings_(std::move(settings)),
      port_(settings_.host.empty() ? 0 : settings_.port),
      fleet_(fleet),
      clock_(clock),
      texts_{jezyk.Text(text::kReadingData), jezyk.Text(text::kDisplayWriting), jezyk.Text(text::kPleaseWait),
             jezyk.Text(text::kReady)},
      groupsCount_(fleet.GroupsCount()) {
  GetNamedMutex(kMutexLedBoards);
  for (auto& s : displayState_) s = display_state::kConnecting;
}

LED_Matrix::~LED_Matrix() {
  Terminate();
  WaitFor();
}

void LED_Matrix::Start() {
  if (settings_.enable) WorkerThread::Start();
}

TStanPracyETL LED_Matrix::Board(int board) const {
  NamedLock lock(kMutexLedBoards);
  return boards_[board];
}

void LED_Matrix::Execute(std::stop_token stop) {
  int board = 0;
  while (!stop.stop_requested()) {
    try {
      bool due = false;
      {
        NamedLock lock(kMutexLedBoards);
        uint32_t& countdown = boards_[board].countdown;
        // A board with countdown n is skipped for n visits. With eight boards and the 20 ms turn,
        // kRefreshTurns 6 recomposes a board about every 7 × 8 × 20 = 1120 ms.
        if (countdown != 0) --countdown;
        else due = true;
      }
      if (due) HandleBoard(board);
    } catch (...) {
      // a failed turn is retried at the board's next turn
    }
    board = (board + 1) % kLedBoards;
    Sleep(settings_.turn);
  }
  try {
    SendIdleToAll();
  } catch (...) {
  }
  client_.Disconnect();
}

void LED_Matrix::HandleBoard(int board) {
  auto setCountdown = [&](uint32_t turns) {
    NamedLock lock(kMutexLedBoards);
    boards_[board].countdown = turns;
  };
  if (port_ == 0) {
    setCountdown(kRetryTurns);
    return;
  }
  if (!client_.Connected()) {
    // The long retry countdown is set before the attempt, so a failed connect waits kRetryTurns; a
    // success replaces it with kRefreshTurns.
    connected = 0;
    client_.Disconnect();
    displayState_[board] = display_state::kConnecting;
    setCountdown(kRetryTurns);
    if (client_.Connect(settings_.host, port_, settings_.connectTimeout)) {
      connected = 1;
      displayState_[board] = display_state::kConnected;
      setCountdown(kRefreshTurns);
    }
    return;
  }
  setCountdown(kRefreshTurns);
  // The register is walked before the mutex is taken, so the transmission threads do not wait on
  // that walk.
  std::string queue = BuildQueueText(fleet_, groupsCount_, board);
  const int minute = LocalTime(clock_.Now()).tm_min;
  std::string message;
  {
    NamedLock lock(kMutexLedBoards);
    // The state is written back only when composing succeeds, so an exception leaves displayState
    // unchanged.
    int8_t state = displayState_[board];
    try {
      message = ComposeBoardMessage(board, std::move(queue), boards_[board], state, fleet_, texts_, minute);
      displayState_[board] = state;
    } catch (const std::exception&) {
      message.clear();  // a vehicle that cannot be read leaves the board as it is
    }
  }
  if (!message.empty() && SendLine(message)) packetSent = 1;
}

void LED_Matrix::SendIdleToAll() {
  for (int d = 1; d <= kLedBoards && client_.Connected(); ++d) {
    SendLine("CM_SetDisplayTime;" + std::to_string(d) + ";");
    SendLine("CM_StartDisplayIdle;" + std::to_string(d) + ";");
  }
}

bool LED_Matrix::SendLine(const std::string& utf8) { return client_.Send(Utf8ToCp1250(utf8) + "\r\n"); }

void LED_Matrix::SetJob(TKBX3000& vehicle, int value, int8_t TStanPracyETL::*field) {
  uint8_t jobFlags = 0;
  try {
    jobFlags = fleet_.Read(vehicle).jobFlags;
  } catch (const std::exception&) {
    return;  // nothing to show of a vehicle that cannot be read
  }
  BoardsLockSliced lock;
  bool refresh = false;
  for (int i = 0; i < kLedBoards; ++i) {
    if (!((jobFlags >> i) & 1)) continue;
    TStanPracyETL& board = boards_[i];
    if (board.currentVehicle != &vehicle || board.*field != value) refresh = true;
    board.currentVehicle = &vehicle;
    board.*field = static_cast<int8_t>(value);
    if (refresh) board.countdown = 0;
  }
}

void LED_Matrix::SetOperation(TKBX3000& vehicle, int code) { SetJob(vehicle, code, &TStanPracyETL::jobOperation); }

void LED_Matrix::SetFileType(TKBX3000& vehicle, int fileType) {
  SetJob(vehicle, fileType, &TStanPracyETL::jobFileType);
}

void LED_Matrix::VehicleDone(TKBX3000& vehicle) {
  std::optional<BoardVehicleState> state;
  try {
    state = fleet_.Read(vehicle);
  } catch (const std::exception&) {
  }
  BoardsLockSliced lock;
  for (int i = 0; i < kLedBoards; ++i) {
    TStanPracyETL& board = boards_[i];
    // Only boards in the vehicle's job flags get a history entry, and only when the vehicle is in
    // use and ready. Every board's job is cleared anyway, even when the vehicle cannot be read.
    if (state && state->inUse && state->Job(i) && state->ready) {
      auto& history = board.history;
      int found = -1;
      for (int k = kBoardHistory - 1; k >= 0; --k)
        if (history[k].vehicle == &vehicle) {
          found = k;
          break;
        }
      if (found != 0) {
        // If the vehicle is found at entry 3, entries 0 to 2 move down one and the board's current
        // job takes entry 0. If it is absent, entries 0 to 8 move to 1 to 9. If it is already at
        // entry 0, nothing moves.
        const int shiftFrom = found > 0 ? found : kBoardHistory - 1;  // not found: entry 9 drops
        for (int k = shiftFrom; k > 0; --k) history[k] = history[k - 1];
        history[0] = {board.currentVehicle, board.jobFileType, board.jobOperation};
      }
    }
    board.currentVehicle = nullptr;
    board.jobFileType = -1;
    board.jobOperation = -1;
  }
}

}  // namespace vkt
