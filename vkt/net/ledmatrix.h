// `LED_Matrix`, the line display thread: keeps one TCP connection to MatrixLink, composes each
// of the eight boards' content from the register and the transmission threads' reports, and
// sends it, one board per turn. Created only outside IrDA mode; with [EXTERN_TABLE] Enable off it
// never runs, yet its records still follow the transmission threads.
// Start, Terminate and WaitFor: main thread. SetOperation, SetFileType and VehicleDone: any
// transmission thread (they hold "ObslugaETLRd"). The flags are read and cleared by the main
// window's tick.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "common/clock.h"
#include "common/worker_thread.h"
#include "vkt/link/line_display_sink.h"
#include "vkt/net/led_boards.h"
#include "vkt/net/line_display_fleet.h"
#include "vkt/net/matrix_link_client.h"

namespace vkt {

class TIniFile;
class TJezyk;

struct LedMatrixSettings {
  bool enable = false;             // [EXTERN_TABLE] Enable
  std::string host = "127.0.0.1";  // [EXTERN_TABLE] HOST; empty: never connect
  uint16_t port = 5000;            // MatrixLink's port; another only for tests
  std::chrono::milliseconds turn{20};
  std::chrono::milliseconds connectTimeout{4000};

  static LedMatrixSettings FromIni(const TIniFile& ini);
};

class LED_Matrix final : public LineDisplaySink, public WorkerThread {
 public:
  // Turns a board waits after a refresh, and after a connection attempt.
  static constexpr uint32_t kRefreshTurns = 6;
  static constexpr uint32_t kRetryTurns = 93;

  LED_Matrix(LedMatrixSettings settings, const LineDisplayFleet& fleet, const TJezyk& jezyk,
             const Clock& clock = SystemClock::Instance());
  ~LED_Matrix() override;
  LED_Matrix(const LED_Matrix&) = delete;
  LED_Matrix& operator=(const LED_Matrix&) = delete;

  // Runs the thread when the link is enabled; otherwise does nothing. Terminate asks the thread
  // to end; it sets every board to idle first.
  void Start();
  bool Running() const { return Active(); }

  void SetOperation(TKBX3000& vehicle, int code) override;
  void SetFileType(TKBX3000& vehicle, int fileType) override;
  void VehicleDone(TKBX3000& vehicle) override;

  // A copy of a board's record (for the console and tests).
  TStanPracyETL Board(int board) const;
  int8_t DisplayState(int board) const { return displayState_[board].load(); }

  // The ExtTable indicator: connected (0 while an attempt runs, 1 after it succeeded) and packet
  // sent (1 after each successful send; the main window clears it).
  std::atomic<uint8_t> connected{0};
  std::atomic<uint8_t> packetSent{0};

 private:
  void Execute(std::stop_token stop) override;
  void HandleBoard(int board);
  void SendIdleToAll();
  bool SendLine(const std::string& utf8);
  // Sets one job field of every board the vehicle reports to.
  void SetJob(TKBX3000& vehicle, int value, int8_t TStanPracyETL::*field);

  LedMatrixSettings settings_;
  uint16_t port_;  // 0 without a host: the thread only idles
  const LineDisplayFleet& fleet_;
  const Clock& clock_;
  BoardTexts texts_;
  const int groupsCount_;
  MatrixLinkClient client_;
  std::array<std::atomic<int8_t>, kLedBoards> displayState_{};
  std::array<TStanPracyETL, kLedBoards> boards_{};  // under "ObslugaETLRd"
};

}  // namespace vkt
