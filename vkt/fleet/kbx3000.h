// One vehicle of the register: its latest answer record, the three stored blocks, per-port
// presence and blocking, and the operations that keep them (answers, configuration, orders).
// The answer operations run in the transmission threads under "ZabezpieczenieAktualizacjaBazaPojazd";
// configuration storing runs in the main thread. The answer record and the three stored blocks
// are read and written under that lock (any thread); the other fields are written whole.
// Large because: every answer kind of the vehicle's controller updates the same record and
// blocks; the answers are in kbx3000_answers.cpp.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/named_mutex.h"
#include "vkt/fleet/history_sink.h"
#include "vkt/fleet/records.h"
#include "vkt/fleet/register_context.h"

namespace vkt {

class TGrupa;

class TKBX3000 {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  // Tile of the designed 80 × 39 bus picture.
  static constexpr int kBusPictureWidth = 80;
  static constexpr int kBusPictureHeight = 39;
  static constexpr int kMp3ListSize = 8000;
  static constexpr int kMoteListSize = 30;
  using ListEntry = std::array<char, 32>;

  TKBX3000(int slot, int group, const sParamPojazdu& record, TGrupa* owner, RegisterContext& ctx);
  TKBX3000(const TKBX3000&) = delete;
  TKBX3000& operator=(const TKBX3000&) = delete;

  // ---- Part of the register (configuration, orders, device model)
  void UstawKonfiguracje(const sKonfigPojazdu& block);
  void UstawZlecenia(int step, const sZlecenia& block);
  sZlecenia PobierzZlecenia() const { return zlecenia_; }
  void ClearZlecenia();
  void Repaint() const { ctx_.RequestRepaint(); }
  // Whether the controller supports file kind k; the model name when asked.
  bool TypSterownika(int kind, std::string* model = nullptr) const;
  // Stores the mark here and in the all-groups view's object of the same group and address.
  void SetInService(bool value);
  bool InService() const { return inService_.load(std::memory_order_relaxed) != 0; }

  // ---- Answer bookkeeping
  void Odpowiedzial(int port, const sParamPojazdu& answer);
  void NieOdpowiedzial(int port);
  bool Aktualizuj(bool forced, int port, const sParamPojazdu& answer);
  void Block(int port, const std::string& reason);
  void ClearFailures(int port);
  void Unblock(int port);
  void ReleaseExpiredBlocks();
  void ChooseOwner(bool force);
  void RecomputeBlockedEverywhere();
  void UpdateReachability(int port, bool inRange);
  int FirstChangedKind(int below) const;
  int FirstKindToDelete(int below) const;
  void TimetableSwitchCheck(const sParamPojazdu& answer);
  // The per-port contact times the group service refreshes for an eligible vehicle.
  void UpdateContactTimes(int port);

  // Due files in the main window's copies of the file sets (the set the type word selects).
  const sWszystkiePliki& FileSet() const;
  bool HasDueFile(int kind) const;
  bool DueFileNewer(int kind) const;
  sWersja Held(int kind) const {
    NamedLock lock(kMutexRegisterUpdate);
    return HeldVersion(konfig_, stan_, kind);
  }

  // ---- Fields the other units read and write (names as the register knows them)
  sParamPojazdu& Param() { return param_; }
  const sParamPojazdu& Param() const { return param_; }
  // The answer record as a whole, read and changed under the register lock: the transmission
  // threads write it under that lock while other threads read it.
  sParamPojazdu ParamCopy() const {
    NamedLock lock(kMutexRegisterUpdate);
    return param_;
  }
  template <class Edit>
  void EditParam(Edit edit) {
    NamedLock lock(kMutexRegisterUpdate);
    edit(param_);
  }
  // The three stored blocks the same way: the transmission threads book into them while the main
  // thread reads them and changes them by the operator's commands and the file-set scan. The
  // plain accessors below are for code that already holds the lock or runs before the threads.
  sKonfigPojazdu KonfigCopy() const { return Copied(konfig_); }
  sZlecenia ZleceniaCopy() const { return Copied(zlecenia_); }
  sStanPojazdu StanCopy() const { return Copied(stan_); }
  uint8_t Order(int index) const {
    NamedLock lock(kMutexRegisterUpdate);
    return zlecenia_[index];
  }
  void SetOrder(int index, uint8_t value) {
    NamedLock lock(kMutexRegisterUpdate);
    zlecenia_[index] = value;
  }
  template <class Edit>
  void EditKonfig(Edit edit) {
    NamedLock lock(kMutexRegisterUpdate);
    edit(konfig_);
  }
  template <class Edit>
  void EditZlecenia(Edit edit) {
    NamedLock lock(kMutexRegisterUpdate);
    edit(zlecenia_);
  }
  template <class Edit>
  void EditStan(Edit edit) {
    NamedLock lock(kMutexRegisterUpdate);
    edit(stan_);
  }
  // The TWX (mote = false) or MOTE device word under the register lock: the transmission threads
  // change it while the work-order run reads it. Sets the bits of set, clears those of clear and
  // returns the new word.
  uint16_t EditDeviceWord(bool mote, uint16_t set, uint16_t clear) {
    NamedLock lock(kMutexRegisterUpdate);
    uint16_t& word = mote ? moteWord : mp3Word;
    word = static_cast<uint16_t>((word | set) & ~clear);
    return word;
  }
  sKonfigPojazdu& Konfig() { return konfig_; }
  const sKonfigPojazdu& Konfig() const { return konfig_; }
  sZlecenia& Zlecenia() { return zlecenia_; }
  const sZlecenia& Zlecenia() const { return zlecenia_; }
  sStanPojazdu& Stan() { return stan_; }
  const sStanPojazdu& Stan() const { return stan_; }
  int Group() const { return group_; }
  // The vehicle as its history names it.
  HistoryVehicle HistoryId() const { return {param_.group, param_.address, param_.PojNr}; }
  TGrupa* Owner() const { return owner_; }
  int Position() const;  // group position of its group

  // View (drawing itself lives with the console).
  std::string caption = " ";
  int tileWidth = kBusPictureWidth + 92;
  int tileHeight = kBusPictureHeight + 2;
  int tileLeft = 0;
  int tileTop = 0;

  uint8_t reach[kPortCount][kPortCount] = {};
  uint8_t confirmCount = 0;  // number-change confirmations
  uint16_t candidateNr = 0;
  uint8_t rjDue[2] = {};     // timetable-due message shown, banks 1 and 2
  int rjCountdown = 0;
  uint8_t selected = 0;
  uint8_t ownerPort = 0;     // 0 = none
  uint8_t alarmShown = 0;
  uint8_t blockedEverywhere = 0;
  uint8_t configStored = 0;
  uint8_t reportTaken = 0;
  // Per port, index = port - 1.
  uint8_t inRange[kPortCount] = {};
  int answers[kPortCount] = {};
  uint8_t blocked[kPortCount] = {};
  int failures[kPortCount] = {};
  TimePoint blockTime[kPortCount] = {};
  int errorLimit = 0;
  TimePoint spareTime[kPortCount] = {};
  uint8_t reachable[kPortCount] = {};
  uint8_t failureSinceChoice = 0;
  uint8_t rjSwitchSignalled = 1;
  uint8_t bankProtection = 0;
  // Devices: bit 15 the device answers, bit 0 its list differs from the index.
  uint16_t mp3Word = 0;
  std::vector<ListEntry> mp3List;  // filled when a list is read, at most kMp3ListSize
  int mp3Count = 0;
  uint16_t moteWord = 0;
  std::vector<ListEntry> moteList;  // at most kMoteListSize
  int moteCount = 0;

 private:
  template <class Block>
  static Block Copied(const Block& block) {
    NamedLock lock(kMutexRegisterUpdate);
    return block;
  }
  std::string Prefix() const;          // language text 21 + number
  std::string PrefixWhere() const;     // ... + " " + address + "/" + group
  void Log(const std::string& text, int kind, int port) const;
  bool InRangeAnywhere() const;
  bool DivTimeList(int port, std::vector<int>* ports) const;
  void ShowDetailsIfSelected() const;
  void OrdersOnEnteringRange(int port);
  void OrdersFromAnswer(int port);
  void ConfirmNumberChange(int port, uint16_t newNr);
  void TakeRecord(const sParamPojazdu& r);

  RegisterContext& ctx_;
  int group_;
  TGrupa* owner_;
  sParamPojazdu param_;
  sKonfigPojazdu konfig_{};
  sZlecenia zlecenia_{};
  sStanPojazdu stan_{};
  std::atomic<uint8_t> inService_{0};
};

}  // namespace vkt
