// transm: the transmission thread of one port. It owns the port's serial line, frame link,
// answer table, file-set manager and download buffer; it sleeps until the master transmission
// wakes it, serves one group (ObsluzGrupe: presence rounds, register update, the vehicles' work:
// writes, deletions, downloads) and sleeps again. The coordination operations of TransmPort let
// the master steer it.
// Construction, Start, Stop, RequestReset, RequestDayType, Running, LastService: any thread (the
// owner). The coordination operations: any thread. Everything else: its own thread.
// Large because: a group's whole service (presence rounds, register update, every kind of
// vehicle task) runs on the thread's own line and state; its parts are split over tran*.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/worker_thread.h"
#include "vkt/fleet/records.h"
#include "vkt/link/frame_link.h"
#include "vkt/link/port_opening.h"
#include "vkt/link/rs232.h"
#include "vkt/link/turn_state.h"
#include "vkt/link/transmission_context.h"
#include "vkt/link/transmission_log.h"

namespace vkt {

class TPortInfo;
class TPliki;
struct RefreshHooks;
class TKBX3000;
class TGrupa;

class transm final : public TurnState, public WorkerThread {
 public:
  static constexpr size_t kDownloadBufferSize = 11059200;

  // com: PortCom<p>; port: 1 … 8. Opens the port (the panel caption follows).
  transm(TPortInfo* panel, TransmissionContext& ctx, int com, int port);
  ~transm() override;
  transm(const transm&) = delete;
  transm& operator=(const transm&) = delete;

  // Start, Terminate and WaitFor come from WorkerThread. Stop asks the loop to end, wakes it and
  // waits for it.
  void Stop();

  // ---- TransmPort, beside the turn state's own operations
  int ServiceWindowMs(bool single) const override;
  bool PortOpen() const override { return portOpen_.load(); }

  // ---- For the supervision and the timers
  bool Running() const { return running_.load(); }
  // The end of the last turn or the last answered frame, whichever came later.
  Clock::time_point LastService() const { return Clock::time_point(lastService_.load()); }
  void RequestReset() { resetRequest_.store(true); }
  bool ResetPending() const { return resetRequest_.load(); }
  void RequestDayType() { dayTypeRequest_.store(true); }
  // Has the thread refresh its own file sets between two turns (on the main thread, as its
  // start-up scan does, so the thread never reads them while they change) and waits at most
  // limit for the outcome; nullopt when the thread did not get to it in time (it still will).
  std::optional<bool> RefreshSets(bool regenerateMp3, bool log, std::chrono::milliseconds limit);
  int Port() const { return port_; }
  int Com() const { return com_; }
  uint8_t MastersGroup() const { return mastersGroup_.load(); }
  uint8_t DayTypeByte() const { return dayType_.load(); }
  // The step the running group service has reached (exception messages).
  int Step() const { return step_.load(); }

  // "mm:ss.mmm" of a transfer's duration (hours dropped).
  static std::string DurationText(std::chrono::steady_clock::duration d);

 private:
  struct DownloadState {
    uint8_t address = 0;
    uint8_t group = 0;
    uint16_t PojNr = 0;
    Download kind = Download::kNone;
    int programKind = 0;
    uint8_t deleteValue = 0;
  };

  // ---- the loop (tran.cpp)
  void Execute(std::stop_token stop) override;
  bool StartUp();
  void ServeTurn();
  int NextGroup();
  void ComputeDayType();
  void ServeRefreshRequest();
  // Raises the calling thread's priority (nice kRaisedNice) where allowed.
  void RaisePriority();
  static constexpr int kRaisedNice = -10;
  // The register walk of this thread's refreshes (the per-vehicle advertisement rule).
  RefreshHooks SetsRefreshHooks() const;
  void Status(const std::string& text);
  void Event(const std::string& text, int kind) const;
  void EventNoPort(const std::string& text, int kind) const;
  bool Sleep(int ms) { return WorkerThread::Sleep(std::chrono::milliseconds(ms)); }
  std::string Text(int n) const;
  std::string Where(const TKBX3000& v) const;  // text 21 + PojNr + " " + address + "/" + group
  PortOpening Opening() const;
  // Tries to reopen a port whose device went away until it is back; false when the thread ends.
  bool AwaitDevice();
  void ClosePortAtEnd();
  int LastGroup() const;
  int NextConfiguredGroup(int group) const;

  // ---- group service (group_service.cpp)
  void ObsluzGrupe(int group, int rounds);
  void PresenceRound(int group, int position, const PresenceQuery& base, int vehicles);
  int PytaniePojazd(TKBX3000& v, uint8_t type);
  void AktualizacjaBazy();
  void TakeRegisterLock(const char* who, const std::function<void()>& work, bool retry);
  bool ServeVehicle(TGrupa& grupa, int group, int slot);  // false ends the vehicle service
  int RunTasks(TKBX3000& v, VehicleServiceState& s, int group);
  int ChooseBank(const TKBX3000& v, const VehicleServiceState& s, int a) const;
  bool DeviceSearch(TKBX3000& v, VehicleServiceState& s, bool mote);
  bool KindRefused(TKBX3000& v, int kind, const char* what);
  int ForcedDownload(TKBX3000& v, VehicleServiceState& s, Download operation);
  void CompareDeviceList(TKBX3000& v, VehicleServiceState& s, bool mote);
  void AcknowledgeConfiguration(TKBX3000& v, VehicleServiceState& s);
  PresenceQuery QueryFor(const sParamPojazdu& p, uint8_t type) const;
  void FillFileSetFields(PresenceQuery& q, const sWszystkiePliki& set) const;
  void RecordDownloadState(const TKBX3000& v);

  // ---- programming (programming.cpp)
  int Programuj(TKBX3000& v, const std::string& deviceFile);
  void WaitForPermission();
  void BookResult(TKBX3000& v, int kind, bool ok, bool deletion, bool secondAdvert);

  // ---- downloads (downloads.cpp)
  int Pobierz(TKBX3000& v);
  int FetchBlocks(TKBX3000& v, Download kind, uint8_t mask, uint16_t& frame, uint16_t direction, int& L, int& K,
                  size_t& total, int firstResult);
  void ReportDone(TKBX3000& v, size_t n, int L, int K, const std::string& duration, int& result);
  void WriteConfigurationFile(const std::vector<uint8_t>& report, unsigned pojNr);
  void RecorderDone(TKBX3000& v, Download kind, size_t n, int L, int K, const std::string& duration);
  void RunTally(TKBX3000& v);
  void ConfigurationDone(TKBX3000& v, size_t n);
  void ListDone(TKBX3000& v, Download kind, size_t n);
  std::string StoreReport(Download kind, const std::string& description, const uint8_t* data, size_t length,
                          const sParamPojazdu& vehicle, const std::string& replacesUncertain = {});

  TPortInfo* panel_;
  TransmissionContext& ctx_;
  const TKonfiguracja& cfg_;
  const int com_;
  const int port_;

  std::atomic<uint8_t> mastersGroup_{0};
  std::atomic<TKBX3000*> vehicleInProgramming_{nullptr};
  std::atomic<uint8_t> queryOffset_{0}, querySlot_{0};  // bytes 4 and 5 of the last query

  uint16_t currentGroup_ = 0;
  int servedGroup_ = 0;  // the group of the running turn (the master's on request)
  uint8_t firstGroupLess1_ = 0;
  uint8_t groupsCount_ = 0;
  std::vector<int> portGroups_;
  size_t rotation_ = 0;
  std::atomic<uint8_t> dayType_{1};
  DownloadState dl_;
  std::vector<uint8_t> downloadBuffer_;  // empty between downloads

  std::unique_ptr<Mcommport> port_line_;
  std::unique_ptr<TTransmissionLog> trLog_;
  std::unique_ptr<TFrameLink> link_;
  std::unique_ptr<TPliki> pliki_;
  std::atomic<bool> portOpen_{false};
  std::atomic<bool> running_{false};
  std::atomic<Clock::time_point::duration> lastService_{};
  std::atomic<bool> resetRequest_{false};
  std::atomic<bool> dayTypeRequest_{false};
  struct RefreshRequest {
    bool pending = false;
    bool regenerateMp3 = false;
    bool log = false;
    uint64_t asked = 0;
    uint64_t served = 0;
    bool changed = false;
  };
  std::mutex refreshMutex_;
  std::condition_variable refreshDone_;
  RefreshRequest refresh_;
  std::atomic<int> step_{0};
};

}  // namespace vkt
