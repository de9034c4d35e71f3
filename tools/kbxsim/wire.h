// The vehicle's end of the link on top of the shared frame code: it finds the server's request
// frames in plain or coded form and puts answer frames on the wire.
// A RequestParser belongs to one port; EncodeAnswer is a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vkt/link/frames.h"

namespace vkt::kbxsim {

struct AnswerOptions {
  uint8_t mask = 0;
  int preamble = 3;
  int crcMode = 0;          // 0xD6 blocks carry the additive sum when not 0
  bool corruptXor = false;  // fault injection: the XOR byte goes out wrong
};

// One answer frame as it goes on the wire, checks chosen by the answer's type.
std::vector<uint8_t> EncodeAnswer(std::span<const uint8_t> payload, const AnswerOptions& options);

// A data block answer (0xD6, 0xB6, 0x76) of up to 1200 bytes; `announced` replaces the true
// length in the length field (fault injection) when not empty.
std::vector<uint8_t> BlockAnswerPayload(uint8_t type, uint8_t group, uint8_t address, uint16_t frameNumber,
                                        std::span<const uint8_t> data, std::optional<uint16_t> announced = {});

struct RequestFrame {
  uint8_t mask = 0;              // 0 or the coded mask, as the frame came
  std::vector<uint8_t> payload;  // type first
  bool checksOk = false;
  bool markOk = true;            // the transfer mark followed, where the type must carry one
  uint8_t Type() const { return payload.empty() ? 0 : payload[0]; }
};

// Transfer requests (KBX inits, every data block, read inits, confirmations) end with the
// transfer mark after their checks; presence queries and the header inits do not.
bool CarriesTransferMark(uint8_t type);

// Byte-at-a-time search for request frames. A plain and a coded decoder both read every byte,
// since only the frame itself tells which form it has. A good frame that must carry the transfer
// mark comes out with the byte after it, which must be the mark (under the frame's mask).
class RequestParser {
 public:
  struct Step {
    bool started = false;               // this byte was the type byte of a frame
    std::optional<RequestFrame> frame;  // this byte ended a frame, good or with failed checks
  };
  Step Push(uint8_t wireByte);
  // A frame still waiting for its mark.
  bool MarkPending() const { return pending_.has_value(); }
  // The line went quiet after a frame that waits for its mark: it comes out without one.
  std::optional<RequestFrame> ExpireMark();

 private:
  std::optional<RequestFrame> pending_;
  TFrameDecoder decoders_[2] = {TFrameDecoder(TFrameDecoder::Side::kVehicle),
                                TFrameDecoder(TFrameDecoder::Side::kVehicle)};
};

}  // namespace vkt::kbxsim
