#include "vkt/link/frame_link.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/text.h"
#include "vkt/core/event_log.h"
#include "vkt/link/transmission_log.h"
#include "vkt/link/info.h"

namespace vkt {

namespace {

// A closed line answers every read at once; pace those reads like the port's own 2 ms read
// time-out so that a receive on a closed port waits out its limit instead of spinning.
constexpr auto kClosedLinePace = std::chrono::milliseconds(2);

}  // namespace

// How a ready answer of each family ends: its code and log text, or those of a failed check
// (some failures log a note first).
struct TFrameLink::CheckFailure {
  int code;
  std::string_view note;
  std::string_view label;
};
struct TFrameLink::ReadyAnswerKind {
  int code;
  std::string_view label;
  CheckFailure xorFailed, dallHighFailed, dallLowFailed;
};
const TFrameLink::ReadyAnswerKind TFrameLink::kKbxReady{
    rx::kReadyKbx, "Potw. gotowosci:", {rx::kBadReadyXor, {}, "BLAD CRC !!!"}, {}, {}};
const TFrameLink::ReadyAnswerKind TFrameLink::kTwxReady{
    rx::kReadyTwx, "Potw. gotowosci TWX:", {rx::kBadReadyXor, {}, "BLAD XOR CRC TWX !!!"},
    {rx::kBadCheck, "BLAD dallCRC/256 TWX !!!", "BLAD CRC !!!"},
    {rx::kBadCheck, "BLAD dallCRC%256 TWX !!!", "BLAD CRC !!!"}};
const TFrameLink::ReadyAnswerKind TFrameLink::kMoteReady{
    rx::kReadyMote, "Potw. gotowosci MOTE:", {rx::kBadMoteXor, {}, "BLAD XOR CRC !!!"},
    {rx::kBadMoteDallHigh, {}, "BLAD dallCRC/256 CRC !!!"},
    {rx::kBadMoteDallLow, {}, "BLAD CRC !!!"}};

TFrameLink::TFrameLink(TSerialLine& line, TLinkSettings settings, TLinkHooks hooks,
                       TPortInfo* panel, TTransmissionLog* log, const Clock& clock)
    : line_(line),
      settings_(std::move(settings)),
      hooks_(std::move(hooks)),
      panel_(panel),
      log_(log),
      clock_(clock),
      decoder_(TFrameDecoder::Side::kServer, settings_.CRCMode),
      table_(std::make_unique<TGrupaPojazdow>()) {}

int64_t TFrameLink::NowMs() const {
  if (hooks_.nowMs) return hooks_.nowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TFrameLink::Log(std::string_view label, std::span<const uint8_t> bytes) {
  if (settings_.TrLog && log_ != nullptr) log_->Write(label, bytes);
}

void TFrameLink::Event(const std::string& text, int kind) {
  if (hooks_.event) hooks_.event(text, kind);
}

void TFrameLink::Indicate(int32_t state) {
  if (panel_ != nullptr) panel_->lineIndicator = state;
}

uint8_t TFrameLink::Send(std::span<const uint8_t> payload, uint8_t mask,
                         std::span<const uint8_t> trailing) {
  // The payload length is an 8-bit count: a longer payload would go out cut and garbled.
  if (payload.empty() || payload.size() > static_cast<size_t>(frame::kMaxPayload)) return 0;
  const uint8_t x = EncodeFrame(payload, SentCheck(payload[0]), mask, settings_.FFCount, trailing, wire_);
  if (panel_ != nullptr) panel_->sendIndicator = true;
  // Plain frames go out with two stop bits, coded ones with one. The line keeps the setting of
  // the last frame until a frame needs the other (answers are read alike under either), so the
  // settings are written only when they change instead of twice around every frame.
  const bool twoStopBits = mask == 0 && !settings_.Irda && !settings_.DriveUSB;
  if (!settings_.Irda && !settings_.DriveUSB) line_.SetNewParametr(115200, 8, 0, twoStopBits ? 2 : 0);
  line_.Wyslij(wire_.data(), static_cast<int>(wire_.size()));
  Count(&PortCounters::framesSent);
  Count(&PortCounters::bytesSent, wire_.size());
  // The switch back to one stop bit used to wait for the frame to leave before the answer window
  // opened; that wait stays, the switch goes.
  if (twoStopBits) line_.Drain();
  return x;
}

ReceiveResult TFrameLink::Receive(uint8_t group, uint8_t address, uint8_t mask, int timeLimitMs,
                                  LimitMode mode, int byteLimit, int quietMs) {
  ReceiveResult result;
  logLength_ = 0;
  if (hooks_.terminated && hooks_.terminated()) {
    result.code = rx::kTerminating;
    return result;
  }
  if (byteLimit <= 5) {
    Log("Odebrano:", {});
    result.code = rx::kLimitTooSmall;
    return result;
  }
  decoder_.Reset();
  decoder_.SetCrcMode(settings_.CRCMode);
  decoder_.SetAsked(group, address);

  const int64_t t0 = NowMs() + quietMs;
  const auto readFrom = std::chrono::steady_clock::now() + std::chrono::milliseconds(quietMs);
  const int64_t allowance = int64_t{byteLimit} + 1;
  int64_t taken = 0;
  int empty = 0;
  bool silent = false;  // the last wait ran to the limit: the next read would find nothing
  // In time mode nothing can come before the first byte: sleep through the quiet time and until
  // the first byte comes or the limit ends (never shorter than the read it replaces), rather than
  // a sleep, a short read and then the wait: a silent window is one wake-up.
  if (mode == LimitMode::kTime && line_.EmptyReadMs() > 0)
    silent = line_.AwaitByte(quietMs + std::max(timeLimitMs + 1, line_.EmptyReadMs())) == 0;
  // An answer that comes within the quiet time waits in the line's queue until the time is over.
  if (!silent) std::this_thread::sleep_until(readFrom);
  while (true) {
    if (taken >= allowance) {
      Count(&PortCounters::bytesReceived, static_cast<uint64_t>(taken));
      Log("Odebrano:", LogBuffer());
      result.code = rx::kLimitUsed;
      return result;
    }
    uint8_t byte = 0;
    const int got = silent ? 0 : line_.ReadBytes(&byte, 1);
    silent = false;
    if (got <= 0) {
      ++empty;
      const int64_t elapsed = std::llabs(NowMs() - t0);
      const int emptyLimit = settings_.RxBuforTimeout + 2;
      const bool over = mode == LimitMode::kTime ? elapsed > timeLimitMs : empty >= emptyLimit;
      if (over) {
        Log("Timeout " + std::to_string(elapsed) + "[ms]:", LogBuffer());
        Count(&PortCounters::bytesReceived, static_cast<uint64_t>(taken));
        Count(&PortCounters::timeouts);
        result.code = rx::kTimeout;
        return result;
      }
      // Nothing has come yet: in time mode sleep until a byte comes or the limit is reached, in
      // one wait instead of one short read after another (a silent presence window costs one
      // wake-up). Once bytes come, and in count mode, which counts its reads, the line is read
      // as before. A closed line answers its reads at once, so it is given the pace of its reads.
      const bool closed = got < 0;
      if (!closed && (mode == LimitMode::kCount || taken > 0)) continue;
      const int readMs = closed ? static_cast<int>(kClosedLinePace.count()) : line_.EmptyReadMs();
      if (readMs <= 0) continue;
      const int waitMs = mode == LimitMode::kTime ? static_cast<int>(timeLimitMs + 1 - elapsed)
                                                  : (emptyLimit - empty) * readMs;
      if (closed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        if (mode == LimitMode::kCount) empty = emptyLimit - 1;
      } else {
        silent = line_.AwaitByte(waitMs) == 0;
      }
      continue;
    }
    ++taken;
    byte ^= mask;
    if (logLength_ < logBuffer_.size()) logBuffer_[logLength_++] = byte;
    const TFrameDecoder::Event event = decoder_.Feed(byte);
    if (event == TFrameDecoder::Event::kNone) continue;
    if (event == TFrameDecoder::Event::kStarted) {
      result.type = decoder_.Type();
      continue;
    }
    Count(event == TFrameDecoder::Event::kComplete ? &PortCounters::framesReceived : &PortCounters::checkFailures);
    if (OnFrame(event, group, address, mask, result) == Step::kEnd) {
      if (result.code >= 0 && hooks_.answered) hooks_.answered();
      Count(&PortCounters::bytesReceived, static_cast<uint64_t>(taken));
      return result;
    }
  }
}

TFrameLink::Step TFrameLink::OnFrame(TFrameDecoder::Event event, uint8_t group, uint8_t address,
                                     uint8_t mask, ReceiveResult& result) {
  using E = TFrameDecoder::Event;
  const bool ok = event == E::kComplete;
  auto end = [&](int code, std::string_view label) {
    result.code = code;
    if (!label.empty()) Log(label, LogBuffer());
    return Step::kEnd;
  };
  switch (decoder_.Type()) {
    case frame::kAnswerShort:
    case frame::kAnswerLong:
      if (!ok) return end(rx::kBadPresenceXor, "BLAD CRC !!!");
      return OnPresenceAnswer(group, address, mask, result);

    case frame::kAnswerTwx:
    case frame::kAnswerMote: {
      if (!ok) return end(rx::kBadCheck, "BLAD CRC !!!");
      const PresenceAnswer a = ParsePresenceAnswer(decoder_.Payload());
      if (FromOtherGroup(group, a.group, a.address, a.PojNr)) return Step::kGoOn;
      Indicate(line_state::kValidFrame);
      if (settings_.Irda || (address != 0 && a.address == address)) return end(rx::kTaken, {});
      return Step::kGoOn;
    }

    case frame::kQuery:
    case frame::kQueryTwx: {
      if (!ok) return Step::kGoOn;  // a garbled announcement is ignored
      const auto p = decoder_.Payload();
      Indicate(line_state::kAnnouncement);
      line_.PurgeCommPort();
      char text[64];
      std::snprintf(text, sizeof text, ": SWI=%3u, Grupa=%3u", unsigned{p[1]}, unsigned{p[2]});
      Event(settings_.text116 + text + (p[0] == frame::kQueryTwx ? " - TWX" : " - KBX"),
            log_kind::kErrorEvent);
      return Step::kGoOn;
    }

    case frame::kBlock:
    case frame::kBlockTwx:
    case frame::kBlockMote: {
      if (event == E::kTooLong) return end(rx::kTooLong, "BLAD DLUGOSCI DANYCH !!!");
      if (!ok) return end(rx::kBadCheck, "BLAD CRC !!!");
      const auto data = decoder_.Data();
      std::copy(data.begin(), data.end(), rxData_.begin());
      lastBlockLength_ = static_cast<uint16_t>(data.size());
      result.frameNumber = decoder_.FrameNumber();
      Indicate(line_state::kValidFrame);
      return end(static_cast<int>(data.size()), "Odebrano dane:");
    }

    case frame::kReady:
    case frame::kWriteInit: return OnReadyAnswer(event, kKbxReady, result);
    case frame::kReadyTwx: return OnReadyAnswer(event, kTwxReady, result);
    case frame::kReadyMote: return OnReadyAnswer(event, kMoteReady, result);

    default: return Step::kGoOn;
  }
}

TFrameLink::Step TFrameLink::OnReadyAnswer(TFrameDecoder::Event event, const ReadyAnswerKind& kind,
                                           ReceiveResult& result) {
  const CheckFailure* failure = nullptr;
  switch (event) {
    case TFrameDecoder::Event::kComplete: break;
    case TFrameDecoder::Event::kBadDallHigh: failure = &kind.dallHighFailed; break;
    case TFrameDecoder::Event::kBadDallLow: failure = &kind.dallLowFailed; break;
    default: failure = &kind.xorFailed; break;
  }
  if (failure != nullptr) {
    if (!failure->note.empty()) Log(failure->note, LogBuffer());
    result.code = failure->code;
  } else {
    readyValue_ = vkt::ReadyValue(decoder_.Payload());
    Indicate(line_state::kValidFrame);
    result.code = kind.code;
  }
  Log(failure != nullptr ? failure->label : kind.label, LogBuffer());
  return Step::kEnd;
}

bool TFrameLink::FromOtherGroup(uint8_t askedGroup, uint8_t answerGroup, uint8_t answerAddress,
                                uint16_t pojNr) {
  if (askedGroup == 0 || answerGroup == askedGroup) return false;
  char text[96];
  std::snprintf(text, sizeof text, " -Pytana:%3u-Odebrana:%3u adr:%3u PojNr:%5u",
                unsigned{askedGroup}, unsigned{answerGroup}, unsigned{answerAddress}, unsigned{pojNr});
  Event(settings_.text117 + text, log_kind::kErrorEvent);
  Indicate(line_state::kOtherGroup);
  return true;
}

TFrameLink::Step TFrameLink::OnPresenceAnswer(uint8_t group, uint8_t address, uint8_t mask,
                                              ReceiveResult& result) {
  const PresenceAnswer a = ParsePresenceAnswer(decoder_.Payload());
  if (FromOtherGroup(group, a.group, a.address, a.PojNr)) return Step::kGoOn;
  Indicate(line_state::kValidFrame);

  int row = 0;
  int column = 0;
  if (group != 0 && !settings_.Irda) {
    row = a.group - (settings_.FirstGroup - 1);
    column = a.address - 1;
  }
  // An answer whose group or address has no slot in the table is not stored.
  if (row < 0 || row >= kGroupPositions || column < 0 || column >= kVehicleSlots) return Step::kGoOn;

  sParamPojazdu& r = (*table_)[row][column];
  r.group = a.group;
  r.address = a.address;
  r.PojNr = a.PojNr;
  r.status = a.status;
  r.answered = 1;
  r.mask = mask;
  r.type = {};
  r.line = a.line;
  r.brigade = a.brigade;
  r.extraWord = a.extraWord;
  Count(&PortCounters::answers);

  if (settings_.Irda || address != 0) {
    result.code = rx::kTaken;
    return Step::kEnd;
  }
  return Step::kGoOn;
}

uint8_t TFrameLink::SendPresenceQuery(PresenceQuery query, uint8_t mask, bool loc) {
  query.server = settings_.NrVKT;
  if (settings_.Irda) query.group = 0;
  query.answerOffset = 8;
  query.slotWidth = 25;
  if (settings_.SynchronizeKBXTime) {
    const std::tm t = LocalTime(clock_.Now());
    query.dateWord = DateWord(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    query.timeWord = TimeWord(t.tm_hour, t.tm_min, t.tm_sec);
  } else {
    query.dateWord = 0xFFFF;
    query.timeWord = 0xFFFF;
  }
  lastQuery_ = PresenceQueryPayload(query);
  if (query.address == 0 && panel_ != nullptr) {
    panel_->SetStatus(settings_.text81 + " " + std::to_string(query.group) + (loc ? " (loc)" : ""));
  }
  const uint8_t x = Send(lastQuery_, mask);
  if (settings_.ScanLog) Log("Pytanie o obecnosc:", lastQuery_);
  return x;
}

int TFrameLink::SendDataBlock(uint8_t type, uint8_t group, uint8_t address, uint16_t frameNumber,
                              std::span<const uint8_t> data, uint8_t mask,
                              std::span<const uint8_t> trailing) {
  const size_t length = DataBlockPayload(type, group, address, frameNumber, data, payload_);
  if (length == 0) return -1;
  const std::span<const uint8_t> payload(payload_.data(), length);
  line_.PurgeCommPort();
  const uint8_t x = Send(payload, mask, trailing);
  Log("Dane: ", payload);
  return x;
}

uint8_t TFrameLink::SendWriteInit(uint8_t kindCode, uint8_t group, uint8_t address, int blockSize,
                                  uint8_t mask, std::span<const uint8_t> trailing) {
  const auto payload = WriteInitPayload(kindCode, group, address, WriteBlockSizeCode(blockSize));
  const uint8_t x = Send(payload, mask, trailing);
  Log("Init zapis:", payload);
  return x;
}

uint8_t TFrameLink::SendWriteInitWithHeader(uint8_t type, uint8_t kindCode, uint8_t group,
                                            uint8_t address, int blockSize,
                                            std::span<const uint8_t> header, uint8_t mask) {
  const auto payload = WriteInitWithHeaderPayload(type, kindCode, group, address,
                                                  WriteBlockSizeCode(blockSize), header);
  const uint8_t x = Send(payload, mask);
  Log("Init zapis:", payload);
  return x;
}

uint8_t TFrameLink::SendReadInit(uint8_t type, uint8_t kindCode, uint8_t group, uint8_t address,
                                 int blockSize, uint16_t start, uint8_t mask) {
  const auto payload = ReadInitPayload(type, kindCode, group, address, ReadBlockSizeCode(blockSize), start);
  const uint8_t mark = frame::kTransferMark;
  const uint8_t x = Send(payload, mask, {&mark, 1});
  Log("Init pobieranie:", payload);
  return x;
}

uint8_t TFrameLink::SendConfirm(uint8_t type, uint8_t group, uint8_t address,
                                uint16_t frameNumber, uint8_t mask) {
  const auto payload = ConfirmPayload(type, group, address, frameNumber);
  const uint8_t mark = frame::kTransferMark;
  const uint8_t x = Send(payload, mask, {&mark, 1});
  Log("Potwierdz:", payload);
  return x;
}

}  // namespace vkt
