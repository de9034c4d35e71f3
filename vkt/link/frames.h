// The byte frames of the vehicle link: building them for the wire and taking them apart again.
// Pure code over byte buffers, with no port, thread or log, so that both ends of the link (the
// server and the vehicle simulator) share one encoder and one decoder.
// Any thread (a TFrameDecoder belongs to the one thread that feeds it).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vkt {

namespace frame {
inline constexpr uint8_t kPreambleByte = 0xFF;
inline constexpr uint8_t kDle = 0x10;
inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEndMarker = 0x83;
inline constexpr uint8_t kCodedMask = 0xA5;
inline constexpr uint8_t kTransferMark = 0x55;
inline constexpr uint16_t kDallInitial = 0x5521;
inline constexpr int kMaxPreamble = 30;
inline constexpr int kMaxData = 1200;        // largest data block a receiver takes
inline constexpr int kMaxPayload = 255;      // the payload length is an 8-bit count
inline constexpr int kMaxSentData = kMaxPayload - 7;  // data bytes that fit a sent data block
inline constexpr int kPresenceQueryLength = 19;
inline constexpr int kAnnouncementLength = 19;  // another station's presence query, type included

// Frame types.
inline constexpr uint8_t kQuery = 0xFF;          // presence query; also another station heard
inline constexpr uint8_t kQueryOnRequest = 0xF1;
inline constexpr uint8_t kQueryTwx = 0xF8;       // also another TWX station heard
inline constexpr uint8_t kQueryMote = 0xF6;
inline constexpr uint8_t kAnswerShort = 0xFE;
inline constexpr uint8_t kAnswerLong = 0xF0;
inline constexpr uint8_t kAnswerTwx = 0xF7;
inline constexpr uint8_t kAnswerMote = 0xF5;
inline constexpr uint8_t kWriteInit = 0xC5;      // also a ready answer of older controllers
inline constexpr uint8_t kWriteInitTwx = 0xA5;
inline constexpr uint8_t kWriteInitMote = 0x65;
inline constexpr uint8_t kReady = 0xC6;
inline constexpr uint8_t kReadyTwx = 0xA6;
inline constexpr uint8_t kReadyMote = 0x66;
inline constexpr uint8_t kData = 0xC7;
inline constexpr uint8_t kDataTwx = 0xA7;
inline constexpr uint8_t kDataMote = 0x67;
inline constexpr uint8_t kReadInit = 0xD5;
inline constexpr uint8_t kReadInitTwx = 0xB5;
inline constexpr uint8_t kReadInitMote = 0x75;
inline constexpr uint8_t kBlock = 0xD6;
inline constexpr uint8_t kBlockTwx = 0xB6;
inline constexpr uint8_t kBlockMote = 0x76;
inline constexpr uint8_t kConfirm = 0xD7;
inline constexpr uint8_t kConfirmTwx = 0xB7;
inline constexpr uint8_t kConfirmMote = 0x77;

inline constexpr uint16_t kLastFrame = 0xFFFF;   // end of a transfer; end confirmation of a report
inline constexpr uint16_t kAskFrameCount = 0xFFFE;  // read init start value: "how many frames?"
}  // namespace frame

// The check bytes after the end marker, in wire order.
enum class FrameCheck : uint8_t {
  kXor,            // XOR
  kXorDall,        // XOR, dallCRC high, dallCRC low
  kXorSum,         // XOR, additive sum high, low
  kXorFillerDall,  // XOR, two unchecked bytes, dallCRC high, low
};
// Number of check bytes of that kind.
int CheckLength(FrameCheck check);

// One step of the dallCRC, and the check over a run of bytes from a given state.
uint16_t DallCrcStep(uint16_t state, uint8_t byte);
uint16_t DallCrc(std::span<const uint8_t> bytes, uint16_t state = frame::kDallInitial);

// The checks the server's sender appends: the dallCRC for the TWX requests only.
FrameCheck SentCheck(uint8_t type);
// The checks a vehicle or device appends to its answers (and the server expects).
FrameCheck AnswerCheck(uint8_t type, int crcMode);

// Builds the wire bytes of one frame into out (cleared first): P preamble bytes (P = preambleCount
// cut to 0 ... 30), DLE STX, the payload with every 0x10 doubled, DLE 0x83, the checks, the
// trailing bytes; every byte after the preamble XORed with mask. Returns the XOR byte.
uint8_t EncodeFrame(std::span<const uint8_t> payload, FrameCheck check, uint8_t mask,
                    int preambleCount, std::span<const uint8_t> trailing,
                    std::vector<uint8_t>& out);

// What a frame type looks like after its type byte.
struct FrameLayout {
  bool known = false;
  uint8_t fieldBytes = 0;  // fixed field bytes after the type
  bool hasData = false;    // fields end with frame number (2) and length (2), data follow
  bool addressed = false;  // group (field 0) and address (field 1) must be the asked ones
  FrameCheck check = FrameCheck::kXor;
};
// Frames the server receives (answers and announcements of other stations).
FrameLayout ServerLayout(uint8_t type, int crcMode);
// Frames a vehicle or device receives (the server's requests).
FrameLayout VehicleLayout(uint8_t type);

// The receiving state machine, fed one byte at a time (already unmasked). It knows escapes, raw
// check positions, the layouts of its side and the checks; what a frame means is the caller's.
// The thread that feeds it.
class TFrameDecoder {
 public:
  enum class Side : uint8_t { kServer, kVehicle };
  enum class Event : uint8_t {
    kNone,
    kStarted,      // a known type byte followed STX: Type() is valid
    kComplete,     // all checks held: Payload() holds the frame
    kBadXor,
    kBadSum,
    kBadDallHigh,
    kBadDallLow,
    kTooLong,      // announced data length above 1200
  };

  explicit TFrameDecoder(Side side, int crcMode = 0) : side_(side), crcMode_(crcMode) {}

  // Group and address that addressed layouts must carry; without a call nothing is filtered.
  void SetAsked(uint8_t group, uint8_t address);
  void ClearAsked() { filter_ = false; }
  void SetCrcMode(int crcMode) { crcMode_ = crcMode; }
  // Back to waiting for STX.
  void Reset();

  Event Feed(uint8_t byte);

  // The frame last started: type byte, field bytes, data bytes (valid up to the next kStarted).
  uint8_t Type() const { return payload_[0]; }
  std::span<const uint8_t> Payload() const { return {payload_.data(), size_}; }
  std::span<const uint8_t> Fields() const;
  std::span<const uint8_t> Data() const;
  uint16_t FrameNumber() const;  // data frames: field bytes 2-3
  uint16_t DataLength() const;   // data frames: field bytes 4-5

 private:
  enum class State : uint8_t { kIdle, kType, kFields, kData, kEnd, kChecks };
  Event Handle(uint8_t byte, bool endFlag);
  Event BeginType(uint8_t byte);
  void Fold(uint8_t byte);
  Event CheckByte(uint8_t byte);

  Side side_;
  int crcMode_;
  bool filter_ = false;
  uint8_t askedGroup_ = 0, askedAddress_ = 0;

  State state_ = State::kIdle;
  bool escape_ = false;
  bool rawNext_ = false;
  FrameLayout layout_{};
  size_t size_ = 0;      // payload bytes stored
  size_t expected_ = 0;  // payload bytes the frame will have
  int checkIndex_ = 0;
  uint8_t xor_ = 0;
  uint16_t sum_ = 0;
  uint16_t dall_ = 0;
  std::array<uint8_t, 1 + 32 + frame::kMaxData> payload_{};
};

// --- Request payloads (server to vehicle) ---

// Block size code of a read init (any other size: 0xFA) and of a write init (66, 132, 264; any
// other size goes as its low byte).
uint8_t ReadBlockSizeCode(int size);
uint8_t WriteBlockSizeCode(int size);

struct PresenceQuery {
  uint8_t type = frame::kQuery;  // 0xFF, 0xF1, 0xF8 or 0xF6
  uint8_t server = 0;            // NrVKT
  uint8_t group = 0;
  uint8_t address = 0;           // 0: the whole group
  uint8_t answerOffset = 8;      // eighths of a millisecond
  uint8_t slotWidth = 25;        // eighths of a millisecond per vehicle
  uint16_t dateWord = 0xFFFF;
  uint16_t timeWord = 0xFFFF;
  uint8_t dayType = 0;
  uint16_t firstNumber = 0;      // the vehicle's file-set record, first entry
  uint8_t firstFlag = 0;
  uint16_t secondNumber = 0;     // second entry
  uint8_t secondFlag = 0;
  bool codedFollows = false;     // a coded query follows this one
};
std::array<uint8_t, frame::kPresenceQueryLength> PresenceQueryPayload(const PresenceQuery& q);
// Decodes a received query payload (type included).
PresenceQuery ParsePresenceQuery(std::span<const uint8_t> payload);
// The window in which a whole group answers a query: offset / 8 + n * width / 8 + 2 ms.
int AnswerWindowMs(uint8_t answerOffset, uint8_t slotWidth, int vehicles);

// Data block 0xC7/0xA7/0x67 (or a 0xD6/0xB6/0x76 answer): type, group, address, frame number,
// length, data. Empty when the data do not fit a payload of 255 bytes.
std::vector<uint8_t> DataBlockPayload(uint8_t type, uint8_t group, uint8_t address,
                                      uint16_t frameNumber, std::span<const uint8_t> data);
// The same into out; its length, 0 when it does not fit.
size_t DataBlockPayload(uint8_t type, uint8_t group, uint8_t address, uint16_t frameNumber,
                        std::span<const uint8_t> data, std::span<uint8_t> out);
std::array<uint8_t, 5> WriteInitPayload(uint8_t kindCode, uint8_t group, uint8_t address,
                                        uint8_t blockSizeCode);
// 0xA5 (21-byte header) or 0x65 (23-byte header) init.
std::vector<uint8_t> WriteInitWithHeaderPayload(uint8_t type, uint8_t kindCode, uint8_t group,
                                                uint8_t address, uint8_t blockSizeCode,
                                                std::span<const uint8_t> header);
// The file header of a 0xA5 (MP3) or 0x65 (MOTE) init. name: without extension; setByte: the
// file-set manager's set byte (0 gives the marker 1, anything else 2).
std::vector<uint8_t> WriteInitHeader(uint8_t type, std::string_view name, std::string_view ext,
                                     uint32_t size, uint16_t dateWord, uint16_t timeWord,
                                     uint8_t setByte);
std::array<uint8_t, 7> ReadInitPayload(uint8_t type, uint8_t kindCode, uint8_t group,
                                       uint8_t address, uint8_t blockSizeCode, uint16_t start);
std::array<uint8_t, 5> ConfirmPayload(uint8_t type, uint8_t group, uint8_t address,
                                      uint16_t frameNumber);

// The download kinds a read init names: name and request code, by kind number 0 ... 8.
struct DownloadKind {
  std::string_view name;
  uint8_t code;
};
inline constexpr std::array<DownloadKind, 9> kDownloadKinds{{
    {"Raport", 0xA0}, {"Log", 0x00}, {"BBox", 0xA1}, {"RapSpec", 0xA2}, {"Konfiguracja", 0xA3},
    {" ", 0x00}, {" ", 0x00}, {"MP3Lista", 0xA4}, {"MOTELista", 0xA7}}};

// The download kinds by number: the index into kDownloadKinds, the operation the group service
// chooses for a vehicle, and the kind under which the report archive and the history keep what
// was read. kTally and kUncertainReport name stored files only; no bus is asked for them.
enum class Download : uint8_t {
  kReport = 0,
  kLog = 1,
  kBlackBox = 2,
  kSpecialReport = 3,
  kConfiguration = 4,
  kTally = 5,
  kUncertainReport = 6,
  kMp3List = 7,
  kMoteList = 8,
  kNone = 0xFF,
};
inline const DownloadKind& KindOf(Download d) { return kDownloadKinds.at(static_cast<size_t>(d)); }

// --- Answer payloads (vehicle to server) ---

struct PresenceAnswer {
  uint8_t type = frame::kAnswerShort;  // 0xFE, 0xF0, 0xF7 or 0xF5
  uint8_t group = 0;
  uint8_t address = 0;
  uint16_t PojNr = 0;
  uint16_t status = 0;
  uint16_t line = 0xFFFF;  // 0xF0 only
  uint8_t brigade = 0;     // 0xF0 only
  uint16_t extraWord = 0;  // 0xF0 only
};
std::vector<uint8_t> PresenceAnswerPayload(const PresenceAnswer& a);
PresenceAnswer ParsePresenceAnswer(std::span<const uint8_t> payload);

// Ready answer 0xC6/0xC5/0xA6/0x66: group, address, one byte, 16-bit value.
std::array<uint8_t, 6> ReadyAnswerPayload(uint8_t type, uint8_t group, uint8_t address,
                                          uint8_t extra, uint16_t value);
uint16_t ReadyValue(std::span<const uint8_t> payload);

// Another station's announcement as heard: type, SWI, group, then 16 bytes not interpreted.
std::array<uint8_t, frame::kAnnouncementLength> AnnouncementPayload(uint8_t type, uint8_t swi,
                                                                    uint8_t group);

}  // namespace vkt
