// The sender, the receiver and the request builders of one port: frames go out through its
// serial line, answers come back through the decoder into the answer table GrupaPojazdow, the
// receive buffer and the port panel, with events and transmission-log items on the way.
// Its own transmission thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "vkt/fleet/records.h"
#include "vkt/link/frames.h"
#include "vkt/link/port_counters.h"
#include "vkt/link/serial_line.h"

namespace vkt {

class TPortInfo;
class TTransmissionLog;

// The settings the frames need, copied from the configuration by the thread.
struct TLinkSettings {
  int port = 1;              // 1 … 8
  uint8_t NrVKT = 0;
  int FirstGroup = 1;
  int FFCount = 7;
  int CRCMode = 0;
  bool Irda = false;
  bool DriveUSB = false;
  int RxBuforTimeout = 10;
  bool SynchronizeKBXTime = false;
  bool TrLog = false;
  bool ScanLog = false;
  // Language texts 81 (query activity), 116 (station heard), 117 (answer from another group).
  std::string text81;
  std::string text116;
  std::string text117;
};

struct TLinkHooks {
  // An event for the event queue (text, entry kind), on behalf of this port.
  std::function<void(const std::string&, int)> event;
  // True once the thread has been told to end.
  std::function<bool()> terminated;
  // Milliseconds of a steady counter; steady_clock when not set.
  std::function<int64_t()> nowMs;
  // The port's running totals; nothing is counted when null.
  PortCounters* counters = nullptr;
  // A vehicle answered a frame: the thread is making progress, however long its turn lasts.
  std::function<void()> answered;
};

enum class LimitMode { kTime, kCount };

// The receiver's result: code, type of the last frame started, frame number of a data block.
struct ReceiveResult {
  int code = 0;
  uint8_t type = 0;
  uint16_t frameNumber = 0;
};

// Result codes of the receiver besides data lengths.
namespace rx {
inline constexpr int kReadyKbx = 198;
inline constexpr int kReadyTwx = 166;
inline constexpr int kReadyMote = 102;
inline constexpr int kTaken = 0;
inline constexpr int kBadCheck = -1;
inline constexpr int kBadReadyXor = -2;
inline constexpr int kTooLong = -3;
inline constexpr int kBadPresenceXor = -4;
inline constexpr int kTimeout = -5;
inline constexpr int kLimitTooSmall = -10;
inline constexpr int kLimitUsed = -11;
inline constexpr int kTerminating = -20;
inline constexpr int kBadMoteXor = -102;
inline constexpr int kBadMoteDallHigh = -202;
inline constexpr int kBadMoteDallLow = -302;
}  // namespace rx

using TGrupaPojazdow = std::array<std::array<sParamPojazdu, kVehicleSlots>, kGroupPositions>;

class TFrameLink {
 public:
  static constexpr int kLogBufferSize = 5000;

  // panel and log may be null; the clock gives the date and time words of the queries.
  TFrameLink(TSerialLine& line, TLinkSettings settings, TLinkHooks hooks = {},
             TPortInfo* panel = nullptr, TTransmissionLog* log = nullptr,
             const Clock& clock = SystemClock::Instance());

  // Sends one frame (payload of 1 … 255 bytes; anything else is not sent); returns its XOR byte.
  uint8_t Send(std::span<const uint8_t> payload, uint8_t mask, std::span<const uint8_t> trailing = {});

  // Reads answers for the asked group and address until a result, the time or empty-read
  // limit, or byteLimit + 1 bytes. quietMs: the reading (and its limits) starts that much later,
  // as after a sleep, but a silent line costs one wait for both.
  ReceiveResult Receive(uint8_t group, uint8_t address, uint8_t mask, int timeLimitMs,
                        LimitMode mode, int byteLimit, int quietMs = 0);

  // Request builders: build, send, log. Each returns the XOR byte of the frame sent.
  // Presence query: the link fills the server number, the slot timing, the date and time words
  // (or 0xFFFF) and group 0 in infra-red mode. loc: the turn serves a request of the master
  // transmission or a nested service.
  uint8_t SendPresenceQuery(PresenceQuery query, uint8_t mask, bool loc);
  // -1 (nothing sent) when the data do not fit one frame.
  int SendDataBlock(uint8_t type, uint8_t group, uint8_t address, uint16_t frameNumber,
                    std::span<const uint8_t> data, uint8_t mask, std::span<const uint8_t> trailing);
  uint8_t SendWriteInit(uint8_t kindCode, uint8_t group, uint8_t address, int blockSize,
                        uint8_t mask, std::span<const uint8_t> trailing);
  uint8_t SendWriteInitWithHeader(uint8_t type, uint8_t kindCode, uint8_t group, uint8_t address,
                                  int blockSize, std::span<const uint8_t> header, uint8_t mask);
  uint8_t SendReadInit(uint8_t type, uint8_t kindCode, uint8_t group, uint8_t address,
                       int blockSize, uint16_t start, uint8_t mask);
  uint8_t SendConfirm(uint8_t type, uint8_t group, uint8_t address, uint16_t frameNumber,
                      uint8_t mask);

  TGrupaPojazdow& GrupaPojazdow() { return *table_; }
  // Data of the last data block, and its length.
  std::span<const uint8_t> ReceiveData() const { return {rxData_.data(), lastBlockLength_}; }
  uint16_t LastBlockLength() const { return lastBlockLength_; }
  uint16_t ReadyValue() const { return readyValue_; }
  // Raw bytes of the last receive call, after unmasking.
  std::span<const uint8_t> LogBuffer() const { return {logBuffer_.data(), logLength_}; }
  const std::array<uint8_t, frame::kPresenceQueryLength>& LastQuery() const { return lastQuery_; }
  const TLinkSettings& Settings() const { return settings_; }

 private:
  enum class Step { kGoOn, kEnd };
  struct CheckFailure;
  struct ReadyAnswerKind;
  static const ReadyAnswerKind kKbxReady, kTwxReady, kMoteReady;
  Step OnReadyAnswer(TFrameDecoder::Event event, const ReadyAnswerKind& kind, ReceiveResult& result);
  Step OnFrame(TFrameDecoder::Event event, uint8_t group, uint8_t address, uint8_t mask,
               ReceiveResult& result);
  Step OnPresenceAnswer(uint8_t group, uint8_t address, uint8_t mask, ReceiveResult& result);
  bool FromOtherGroup(uint8_t askedGroup, uint8_t answerGroup, uint8_t answerAddress, uint16_t pojNr);
  void Store(uint8_t askedGroup, uint8_t mask);
  void Log(std::string_view label, std::span<const uint8_t> bytes);
  void Event(const std::string& text, int kind);
  void Indicate(int32_t state);
  int64_t NowMs() const;
  void Count(std::atomic<uint64_t> PortCounters::*counter, uint64_t n = 1) {
    if (hooks_.counters) PortCounters::Add(hooks_.counters->*counter, n);
  }

  TSerialLine& line_;
  TLinkSettings settings_;
  TLinkHooks hooks_;
  TPortInfo* panel_;
  TTransmissionLog* log_;
  const Clock& clock_;

  TFrameDecoder decoder_;
  std::unique_ptr<TGrupaPojazdow> table_;
  std::array<uint8_t, frame::kMaxData> rxData_{};
  std::array<uint8_t, kLogBufferSize> logBuffer_{};
  size_t logLength_ = 0;
  uint16_t lastBlockLength_ = 0;
  uint16_t readyValue_ = 0;
  std::array<uint8_t, frame::kPresenceQueryLength> lastQuery_{};
  std::vector<uint8_t> wire_;  // kept between frames, so that sending allocates nothing
  std::array<uint8_t, frame::kMaxPayload> payload_{};
};

}  // namespace vkt
