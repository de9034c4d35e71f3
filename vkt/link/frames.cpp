/*
 * Turns request and answer payloads into wire frames and back, with no I/O of its own. EncodeFrame
 * writes a preamble, DLE STX, the payload with each 0x10 doubled, DLE 0x83, the check bytes of the
 * chosen FrameCheck and any trailing bytes, then XORs all of it after the preamble with the mask.
 * TFrameDecoder undoes this one byte at a time: Feed handles escapes, Handle walks the states from
 * STX through type, fields, data and end marker, and CheckByte compares the check bytes. The
 * layout of each type comes from ServerLayout or VehicleLayout, depending on which side the
 * decoder is. The payload builders and parsers store 16-bit words high byte first.
 */
#include "vkt/link/frames.h"

#include <algorithm>

namespace vkt {

namespace {

// The 1-Wire CRC-8 table (polynomial x^8 + x^5 + x^4 + 1, reflected 0x8C).
constexpr std::array<uint8_t, 256> MakeDallasTable() {
  // Each entry takes its index through eight right shifts, XORing 0x8C whenever the bit shifted
  // out is 1, so one lookup stands in for eight bit steps.
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint8_t crc = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
    table[i] = crc;
  }
  return table;
}
constexpr std::array<uint8_t, 256> kDallasTable = MakeDallasTable();

// High byte first: 0x1234 is stored as 0x12, 0x34.
void PutWord(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v & 0xFF);
}
uint16_t GetWord(std::span<const uint8_t> bytes, size_t at) {
  // Returns 0 when the two bytes do not both fit, for example at 4 in a 5-byte span, so a missing
  // word reads the same as a real 0.
  if (at + 1 >= bytes.size()) return 0;
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace

// The counts match what EncodeFrame appends for each case; the return after the switch covers
// values outside the enumerators.
int CheckLength(FrameCheck check) {
  switch (check) {
    case FrameCheck::kXor: return 1;
    case FrameCheck::kXorDall:
    case FrameCheck::kXorSum: return 3;
    case FrameCheck::kXorFillerDall: return 5;
  }
  return 1;
}

// The index mixes the high byte, the input byte and the low byte of the state; the table value
// becomes the new low byte, and that value XOR the old low byte becomes the new high byte.
uint16_t DallCrcStep(uint16_t state, uint8_t byte) {
  const uint8_t low = state & 0xFF;
  const uint8_t t = kDallasTable[(state >> 8) ^ byte ^ low];
  return static_cast<uint16_t>((t ^ low) << 8 | t);
}

uint16_t DallCrc(std::span<const uint8_t> bytes, uint16_t state) {
  for (uint8_t b : bytes) state = DallCrcStep(state, b);
  return state;
}

FrameCheck SentCheck(uint8_t type) {
  switch (type) {
    case frame::kQueryTwx:
    case frame::kReadInitTwx:
    case frame::kConfirmTwx:
    case frame::kWriteInitTwx:
    case frame::kDataTwx: return FrameCheck::kXorDall;
    default: return FrameCheck::kXor;
  }
}

// A type that ServerLayout does not know falls back to the check the server would send with it.
FrameCheck AnswerCheck(uint8_t type, int crcMode) {
  const FrameLayout layout = ServerLayout(type, crcMode);
  return layout.known ? layout.check : SentCheck(type);
}

uint8_t EncodeFrame(std::span<const uint8_t> payload, FrameCheck check, uint8_t mask,
                    int preambleCount, std::span<const uint8_t> trailing,
                    std::vector<uint8_t>& out) {
  // A count of 40 becomes 30, and a negative count becomes no preamble.
  const int preamble = std::clamp(preambleCount, 0, frame::kMaxPreamble);
  out.clear();
  // The worst case doubles every payload byte, and 12 covers DLE STX, DLE 0x83 and the five check
  // bytes at most.
  out.reserve(preamble + 2 * payload.size() + 12 + trailing.size());
  out.assign(preamble, frame::kPreambleByte);
  out.push_back(frame::kDle);
  out.push_back(frame::kStx);

  uint8_t x = 0;
  uint16_t sum = 0;
  uint16_t dall = frame::kDallInitial;
  // All three checks are kept together, so the switch below only picks which ones to write.
  auto fold = [&](uint8_t b) {
    x ^= b;
    sum = static_cast<uint16_t>(sum + b);
    dall = DallCrcStep(dall, b);
  };
  for (uint8_t b : payload) {
    out.push_back(b);
    // The doubled DLE is stuffing only: fold sees each payload byte once, so the checks cover the
    // unstuffed payload.
    if (b == frame::kDle) out.push_back(frame::kDle);
    fold(b);
  }
  out.push_back(frame::kDle);
  out.push_back(frame::kEndMarker);
  // The end marker is part of the checks but the DLE before it is not, which matches the decoder
  // folding the byte in its end state.
  fold(frame::kEndMarker);

  // Check bytes go out as they are: the receiver reads them in raw position.
  out.push_back(x);
  switch (check) {
    case FrameCheck::kXor: break;
    case FrameCheck::kXorSum:
      out.push_back(static_cast<uint8_t>(sum >> 8));
      out.push_back(static_cast<uint8_t>(sum & 0xFF));
      break;
    // The two filler bytes are zeros; the decoder skips them at check indexes 1 and 2.
    case FrameCheck::kXorFillerDall:
      out.push_back(0);
      out.push_back(0);
      [[fallthrough]];
    case FrameCheck::kXorDall:
      out.push_back(static_cast<uint8_t>(dall >> 8));
      out.push_back(static_cast<uint8_t>(dall & 0xFF));
      break;
  }
  out.insert(out.end(), trailing.begin(), trailing.end());
  // The preamble stays unmasked, while DLE STX, the check bytes and the trailing bytes are all
  // masked. The returned XOR is the value before masking.
  if (mask != 0) {
    for (size_t i = preamble; i < out.size(); ++i) out[i] ^= mask;
  }
  return x;
}

// fieldBytes counts the bytes after the type. A short answer has 6 (group, address, PojNr word,
// status word), which gives the 7-byte payload of PresenceAnswerPayload. Blocks have 6 as well:
// group, address, frame number and length, followed by the data. crcMode changes only the check of
// 0xD6.
FrameLayout ServerLayout(uint8_t type, int crcMode) {
  using F = FrameCheck;
  switch (type) {
    case frame::kAnswerShort: return {true, 6, false, false, F::kXor};
    case frame::kAnswerLong: return {true, 11, false, false, F::kXor};
    case frame::kAnswerTwx:
    case frame::kAnswerMote: return {true, 6, false, false, F::kXorDall};
    case frame::kQuery:
    // An announcement heard from another station has 18 bytes after its type byte.
    case frame::kQueryTwx: return {true, frame::kAnnouncementLength - 1, false, false, F::kXor};
    case frame::kReady:
    case frame::kWriteInit: return {true, 5, false, true, F::kXor};
    case frame::kReadyTwx:
    case frame::kReadyMote: return {true, 5, false, true, F::kXorDall};
    case frame::kBlock: return {true, 6, true, true, crcMode != 0 ? F::kXorSum : F::kXor};
    case frame::kBlockTwx:
    case frame::kBlockMote: return {true, 6, true, true, F::kXorFillerDall};
    default: return {};
  }
}

// No vehicle layout is addressed, so SetAsked never filters on this side. The field counts are the
// request payload lengths minus the type, for example 4 + 21 for the 0xA5 header.
FrameLayout VehicleLayout(uint8_t type) {
  const FrameCheck check = SentCheck(type);
  switch (type) {
    case frame::kQuery:
    case frame::kQueryOnRequest:
    case frame::kQueryTwx:
    case frame::kQueryMote: return {true, frame::kPresenceQueryLength - 1, false, false, check};
    case frame::kWriteInit: return {true, 4, false, false, check};
    case frame::kWriteInitTwx: return {true, 4 + 21, false, false, check};
    case frame::kWriteInitMote: return {true, 4 + 23, false, false, check};
    case frame::kData:
    case frame::kDataTwx:
    case frame::kDataMote: return {true, 6, true, false, check};
    case frame::kReadInit:
    case frame::kReadInitTwx:
    case frame::kReadInitMote: return {true, 6, false, false, check};
    case frame::kConfirm:
    case frame::kConfirmTwx:
    case frame::kConfirmMote: return {true, 4, false, false, check};
    default: return {};
  }
}

// --- TFrameDecoder ---

void TFrameDecoder::SetAsked(uint8_t group, uint8_t address) {
  // Filtering applies only to frames whose layout is addressed, and it stays on until ClearAsked.
  filter_ = true;
  askedGroup_ = group;
  askedAddress_ = address;
}

// The asked filter and the last frame's bytes are left as they are.
void TFrameDecoder::Reset() {
  state_ = State::kIdle;
  escape_ = false;
  rawNext_ = false;
}

std::span<const uint8_t> TFrameDecoder::Fields() const {
  // Clamped to the bytes stored so far. Before any frame has started, size_ is 0 and the span is
  // empty.
  const size_t end = std::min<size_t>(size_, 1 + layout_.fieldBytes);
  return {payload_.data() + 1, end > 0 ? end - 1 : 0};
}

std::span<const uint8_t> TFrameDecoder::Data() const {
  const size_t start = 1 + layout_.fieldBytes;
  if (!layout_.hasData || size_ <= start) return {};
  return {payload_.data() + start, size_ - start};
}

// Payload offsets 3-4 and 5-6, which are field bytes 2-3 and 4-5. GetWord gives 0 while those
// bytes have not arrived.
uint16_t TFrameDecoder::FrameNumber() const { return GetWord(Payload(), 3); }
uint16_t TFrameDecoder::DataLength() const { return GetWord(Payload(), 5); }

TFrameDecoder::Event TFrameDecoder::Feed(uint8_t byte) {
  // The byte after the end marker and the check bytes after it are taken literally even when they
  // are 0x10, because EncodeFrame does not double check bytes.
  const bool raw = rawNext_;
  rawNext_ = false;
  bool endFlag = false;
  if (escape_) {
    escape_ = false;
    switch (byte) {
      // DLE STX always starts a new frame, even in the middle of one, because the state is forced
      // to idle and then Handle moves it to kType.
      case frame::kStx:
        state_ = State::kIdle;  // a new start inside a frame restarts it
        return Handle(byte, false);
      // DLE 0x83 drops a frame still in its type, fields or data, and acts as the end marker in
      // the end state.
      case frame::kEndMarker: endFlag = true; break;
      case frame::kDle:
        // In idle, DLE DLE keeps the escape pending, so in a run of DLEs before STX the last one
        // still escapes it.
        if (state_ == State::kIdle) {
          escape_ = true;
          return Event::kNone;
        }
        break;  // a literal 0x10
      // A DLE followed by any other byte drops the frame.
      default:
        state_ = State::kIdle;
        return Event::kNone;
    }
  } else if (!raw && byte == frame::kDle) {
    escape_ = true;
    return Event::kNone;
  }
  return Handle(byte, endFlag);
}

void TFrameDecoder::Fold(uint8_t byte) {
  xor_ ^= byte;
  sum_ = static_cast<uint16_t>(sum_ + byte);
  dall_ = DallCrcStep(dall_, byte);
}

TFrameDecoder::Event TFrameDecoder::BeginType(uint8_t byte) {
  // An unknown type byte returns to idle without an event. For a known one, the checks restart
  // with the type byte folded in, and expected_ becomes 1 + fieldBytes, which is 7 for a short
  // answer.
  layout_ = side_ == Side::kServer ? ServerLayout(byte, crcMode_) : VehicleLayout(byte);
  if (!layout_.known) {
    state_ = State::kIdle;
    return Event::kNone;
  }
  payload_[0] = byte;
  size_ = 1;
  expected_ = 1 + layout_.fieldBytes;
  xor_ = 0;
  sum_ = 0;
  dall_ = frame::kDallInitial;
  Fold(byte);
  state_ = layout_.fieldBytes > 0 ? State::kFields : State::kEnd;
  return Event::kStarted;
}

TFrameDecoder::Event TFrameDecoder::Handle(uint8_t byte, bool endFlag) {
  switch (state_) {
    case State::kIdle:
      // In idle, any 0x02 that reaches here starts a frame, whether or not it came after a DLE.
      if (byte == frame::kStx) state_ = State::kType;
      return Event::kNone;

    case State::kType:
      if (endFlag) {
        state_ = State::kIdle;
        return Event::kNone;
      }
      return BeginType(byte);

    case State::kFields: {
      // The index is taken before the byte is stored: field 0 is the group and field 1 the
      // address.
      const size_t field = size_ - 1;
      payload_[size_++] = byte;
      Fold(byte);
      if (endFlag) {
        state_ = State::kIdle;
        return Event::kNone;
      }
      // With group 3 asked, an answer carrying group 4 is dropped at its first field byte.
      if (filter_ && layout_.addressed &&
          ((field == 0 && byte != askedGroup_) || (field == 1 && byte != askedAddress_))) {
        state_ = State::kIdle;
        return Event::kNone;
      }
      if (size_ < expected_) return Event::kNone;
      if (layout_.hasData) {
        // The length comes from field bytes 4-5. A 128-byte block takes expected_ from 7 to 135,
        // and a length of 0 goes straight to the end marker.
        const uint16_t length = DataLength();
        // Anything above 1200 cannot fit payload_, which holds 33 header bytes plus 1200 data
        // bytes.
        if (length > frame::kMaxData) {
          state_ = State::kIdle;
          return Event::kTooLong;
        }
        expected_ += length;
        state_ = length > 0 ? State::kData : State::kEnd;
      } else {
        state_ = State::kEnd;
      }
      return Event::kNone;
    }

    case State::kData:
      payload_[size_++] = byte;
      Fold(byte);
      if (endFlag) {
        state_ = State::kIdle;
        return Event::kNone;
      }
      if (size_ == expected_) state_ = State::kEnd;
      return Event::kNone;

    case State::kEnd:
      // Whatever stands here counts as the end marker; the byte after it is raw.
      Fold(byte);
      // The first check byte is raw.
      rawNext_ = true;
      checkIndex_ = 0;
      state_ = State::kChecks;
      return Event::kNone;

    case State::kChecks: return CheckByte(byte);
  }
  return Event::kNone;
}

TFrameDecoder::Event TFrameDecoder::CheckByte(uint8_t byte) {
  const int index = checkIndex_++;
  const int total = CheckLength(layout_.check);
  // Failing also clears rawNext_, so the next byte is read with its escapes again.
  auto fail = [this](Event e) {
    state_ = State::kIdle;
    rawNext_ = false;
    return e;
  };
  const uint8_t dallHigh = static_cast<uint8_t>(dall_ >> 8);
  const uint8_t dallLow = static_cast<uint8_t>(dall_ & 0xFF);
  if (index == 0) {
    if (byte != xor_) return fail(Event::kBadXor);
  } else {
    switch (layout_.check) {
      case FrameCheck::kXor: break;
      case FrameCheck::kXorSum:
        if (byte != (index == 1 ? (sum_ >> 8) : (sum_ & 0xFF))) return fail(Event::kBadSum);
        break;
      case FrameCheck::kXorDall:
        if (index == 1 && byte != dallHigh) return fail(Event::kBadDallHigh);
        if (index == 2 && byte != dallLow) return fail(Event::kBadDallLow);
        break;
      // Indexes 1 and 2 are the fillers and are not compared.
      case FrameCheck::kXorFillerDall:
        if (index == 3 && byte != dallHigh) return fail(Event::kBadDallHigh);
        if (index == 4 && byte != dallLow) return fail(Event::kBadDallLow);
        break;
    }
  }
  // More check bytes follow, and each of them is raw as well. A plain XOR check ends at index 0.
  if (index + 1 < total) {
    rawNext_ = true;
    return Event::kNone;
  }
  // The payload stays readable until the next frame starts.
  state_ = State::kIdle;
  return Event::kComplete;
}

// --- Payloads ---

uint8_t ReadBlockSizeCode(int size) {
  // The codes count down from 0xFF. Any size not listed gets 0xFA, the code of 264.
  switch (size) {
    case 66: return 0xFF;
    case 128: return 0xFE;
    case 132: return 0xFD;
    case 200: return 0xFC;
    case 256: return 0xFB;
    case 264: return 0xFA;
    case 512: return 0xF9;
    case 1024: return 0xF8;
    default: return 0xFA;
  }
}

uint8_t WriteBlockSizeCode(int size) {
  // 66, 132 and 264 share the read codes; any other size goes as its low byte, so 128 gives 0x80
  // and 512 gives 0x00.
  switch (size) {
    case 66: return 0xFF;
    case 132: return 0xFD;
    case 264: return 0xFA;
    default: return static_cast<uint8_t>(size & 0xFF);
  }
}

std::array<uint8_t, frame::kPresenceQueryLength> PresenceQueryPayload(const PresenceQuery& q) {
  std::array<uint8_t, frame::kPresenceQueryLength> p{};
  p[0] = q.type;
  p[1] = q.server;
  p[2] = q.group;
  p[3] = q.address;
  p[4] = q.answerOffset;
  p[5] = q.slotWidth;
  PutWord(&p[6], q.dateWord);
  PutWord(&p[8], q.timeWord);
  p[10] = q.dayType;
  PutWord(&p[11], q.firstNumber);
  p[13] = q.firstFlag;
  // Byte 14 is always 0, and byte 18 always carries 0x40, plus 0x80 when a coded query follows.
  p[14] = 0;
  PutWord(&p[15], q.secondNumber);
  p[17] = q.secondFlag;
  p[18] = static_cast<uint8_t>(0x40 | (q.codedFollows ? 0x80 : 0));
  return p;
}

PresenceQuery ParsePresenceQuery(std::span<const uint8_t> p) {
  PresenceQuery q;
  // A short payload yields the defaults. Byte 14 and bit 0x40 of byte 18 are not read.
  if (p.size() < frame::kPresenceQueryLength) return q;
  q.type = p[0];
  q.server = p[1];
  q.group = p[2];
  q.address = p[3];
  q.answerOffset = p[4];
  q.slotWidth = p[5];
  q.dateWord = GetWord(p, 6);
  q.timeWord = GetWord(p, 8);
  q.dayType = p[10];
  q.firstNumber = GetWord(p, 11);
  q.firstFlag = p[13];
  q.secondNumber = GetWord(p, 15);
  q.secondFlag = p[17];
  q.codedFollows = (p[18] & 0x80) != 0;
  return q;
}

int AnswerWindowMs(uint8_t answerOffset, uint8_t slotWidth, int vehicles) {
  // Each term is divided separately with truncation: an offset of 8, a width of 25 and 10 vehicles
  // give 1 + 250/8 = 31 + 2, so 34 ms.
  return answerOffset / 8 + vehicles * slotWidth / 8 + 2;
}

size_t DataBlockPayload(uint8_t type, uint8_t group, uint8_t address, uint16_t frameNumber,
                        std::span<const uint8_t> data, std::span<uint8_t> out) {
  // At most 248 data bytes fit, after the seven header bytes, within a 255-byte payload.
  if (data.size() > static_cast<size_t>(frame::kMaxSentData) || out.size() < 7 + data.size()) return 0;
  out[0] = type;
  out[1] = group;
  out[2] = address;
  PutWord(&out[3], frameNumber);
  PutWord(&out[5], static_cast<uint16_t>(data.size()));
  std::copy(data.begin(), data.end(), out.begin() + 7);
  return 7 + data.size();
}

std::vector<uint8_t> DataBlockPayload(uint8_t type, uint8_t group, uint8_t address,
                                      uint16_t frameNumber, std::span<const uint8_t> data) {
  std::vector<uint8_t> p(7 + data.size());
  // A block that does not fit shrinks the vector to empty.
  p.resize(DataBlockPayload(type, group, address, frameNumber, data, p));
  return p;
}

std::array<uint8_t, 5> WriteInitPayload(uint8_t kindCode, uint8_t group, uint8_t address,
                                        uint8_t blockSizeCode) {
  // The type is always 0xC5, whatever kind is asked.
  return {frame::kWriteInit, kindCode, group, address, blockSizeCode};
}

std::vector<uint8_t> WriteInitWithHeaderPayload(uint8_t type, uint8_t kindCode, uint8_t group,
                                                uint8_t address, uint8_t blockSizeCode,
                                                std::span<const uint8_t> header) {
  std::vector<uint8_t> p{type, kindCode, group, address, blockSizeCode};
  p.insert(p.end(), header.begin(), header.end());
  return p;
}

std::vector<uint8_t> WriteInitHeader(uint8_t type, std::string_view name, std::string_view ext,
                                     uint32_t size, uint16_t dateWord, uint16_t timeWord,
                                     uint8_t setByte) {
  // Layout: the length byte (size minus 1), the name cut or zero-padded to 6 or 10 bytes, a 3-byte
  // extension, the size as four bytes high first, date, time and marker. The 23-byte MOTE header
  // is filled exactly; the 21-byte header ends with two zero bytes.
  const bool mote = type == frame::kWriteInitMote;
  const size_t nameBytes = mote ? 10 : 6;
  std::vector<uint8_t> h(mote ? 23 : 21, 0);
  size_t at = 0;
  h[at++] = static_cast<uint8_t>(h.size() - 1);
  for (size_t i = 0; i < nameBytes; ++i) h[at++] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
  for (size_t i = 0; i < 3; ++i) h[at++] = i < ext.size() ? static_cast<uint8_t>(ext[i]) : 0;
  for (int shift = 24; shift >= 0; shift -= 8) h[at++] = static_cast<uint8_t>(size >> shift);
  PutWord(&h[at], dateWord);
  at += 2;
  PutWord(&h[at], timeWord);
  at += 2;
  h[at] = setByte == 0 ? 1 : 2;
  return h;
}

std::array<uint8_t, 7> ReadInitPayload(uint8_t type, uint8_t kindCode, uint8_t group,
                                       uint8_t address, uint8_t blockSizeCode, uint16_t start) {
  // The start word sits at bytes 5-6; 0xFFFE there asks for the frame count.
  std::array<uint8_t, 7> p{type, kindCode, group, address, blockSizeCode, 0, 0};
  PutWord(&p[5], start);
  return p;
}

std::array<uint8_t, 5> ConfirmPayload(uint8_t type, uint8_t group, uint8_t address,
                                      uint16_t frameNumber) {
  std::array<uint8_t, 5> p{type, group, address, 0, 0};
  PutWord(&p[3], frameNumber);
  return p;
}

std::vector<uint8_t> PresenceAnswerPayload(const PresenceAnswer& a) {
  // The 12 and 7 bytes match the 11 and 6 field bytes of ServerLayout plus the type byte.
  std::vector<uint8_t> p(a.type == frame::kAnswerLong ? 12 : 7);
  p[0] = a.type;
  p[1] = a.group;
  p[2] = a.address;
  PutWord(&p[3], a.PojNr);
  PutWord(&p[5], a.status);
  if (a.type == frame::kAnswerLong) {
    PutWord(&p[7], a.line);
    p[9] = a.brigade;
    PutWord(&p[10], a.extraWord);
  }
  return p;
}

PresenceAnswer ParsePresenceAnswer(std::span<const uint8_t> p) {
  PresenceAnswer a;
  // Fewer than 7 bytes yield the defaults. The long fields are read only when all 12 bytes are
  // present, otherwise line stays 0xFFFF.
  if (p.size() < 7) return a;
  a.type = p[0];
  a.group = p[1];
  a.address = p[2];
  a.PojNr = GetWord(p, 3);
  a.status = GetWord(p, 5);
  if (a.type == frame::kAnswerLong && p.size() >= 12) {
    a.line = GetWord(p, 7);
    a.brigade = p[9];
    a.extraWord = GetWord(p, 10);
  }
  return a;
}

std::array<uint8_t, 6> ReadyAnswerPayload(uint8_t type, uint8_t group, uint8_t address,
                                          uint8_t extra, uint16_t value) {
  // The value word sits at bytes 4-5, where ReadyValue reads it back, or reads 0 from a shorter
  // payload.
  std::array<uint8_t, 6> p{type, group, address, extra, 0, 0};
  PutWord(&p[4], value);
  return p;
}

uint16_t ReadyValue(std::span<const uint8_t> payload) { return GetWord(payload, 4); }

std::array<uint8_t, frame::kAnnouncementLength> AnnouncementPayload(uint8_t type, uint8_t swi,
                                                                    uint8_t group) {
  // Bytes 3 to 18 stay zero.
  std::array<uint8_t, frame::kAnnouncementLength> p{};
  p[0] = type;
  p[1] = swi;
  p[2] = group;
  return p;
}

}  // namespace vkt
