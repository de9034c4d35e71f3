/*
 * Builds the vehicle's answer frames and cuts the incoming byte stream into request frames.
 * EncodeAnswer chooses the checks from the payload's type byte and can spoil the XOR byte when
 * asked to. BlockAnswerPayload lays out the seven-byte block head in front of the data.
 * RequestParser runs a plain and a coded decoder over each byte. A good frame of a type that must
 * carry the transfer mark waits in pending_ until the next byte or ExpireMark settles it.
 */
#include "tools/kbxsim/wire.h"

namespace vkt::kbxsim {

std::vector<uint8_t> EncodeAnswer(std::span<const uint8_t> payload, const AnswerOptions& options) {
  const uint8_t type = payload.empty() ? 0 : payload[0];
  const FrameCheck check = AnswerCheck(type, options.crcMode);
  std::vector<uint8_t> out;
  EncodeFrame(payload, check, options.mask, options.preamble, {}, out);
  // The XOR byte is the first check byte; flipping some of its bits breaks the frame for sure.
  if (options.corruptXor) out[out.size() - static_cast<size_t>(CheckLength(check))] ^= 0x5A;
  return out;
}

std::vector<uint8_t> BlockAnswerPayload(uint8_t type, uint8_t group, uint8_t address, uint16_t frameNumber,
                                        std::span<const uint8_t> data, std::optional<uint16_t> announced) {
  // The length is written high byte first, like the frame number; for example, 264 data bytes give
  // 0x01 0x08.
  const uint16_t length = announced.value_or(static_cast<uint16_t>(data.size()));
  std::vector<uint8_t> p = {type,
                            group,
                            address,
                            static_cast<uint8_t>(frameNumber >> 8),
                            static_cast<uint8_t>(frameNumber),
                            static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length)};
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

bool CarriesTransferMark(uint8_t type) {
  switch (type) {
    case frame::kWriteInit:
    case frame::kData: case frame::kDataTwx: case frame::kDataMote:
    case frame::kReadInit: case frame::kReadInitTwx: case frame::kReadInitMote:
    case frame::kConfirm: case frame::kConfirmTwx: case frame::kConfirmMote:
      return true;
    default:
      return false;
  }
}

RequestParser::Step RequestParser::Push(uint8_t wireByte) {
  static constexpr uint8_t kMasks[2] = {0, frame::kCodedMask};
  Step step;
  // The byte after a held frame decides its mark and releases the frame on this step. The same
  // byte still goes on to both decoders below.
  if (pending_) {
    step.frame = std::move(*pending_);
    pending_.reset();
    step.frame->markOk = (wireByte ^ step.frame->mask) == frame::kTransferMark;
  }
  for (int i = 0; i < 2; ++i) {
    using Event = TFrameDecoder::Event;
    const Event e = decoders_[i].Feed(static_cast<uint8_t>(wireByte ^ kMasks[i]));
    if (e == Event::kStarted) {
      step.started = true;
    } else if (e != Event::kNone && e != Event::kTooLong && !step.frame && !pending_) {
      const auto payload = decoders_[i].Payload();
      RequestFrame f{kMasks[i], {payload.begin(), payload.end()}, e == Event::kComplete};
      // Frames with failed checks come out at once, and their mark is never judged.
      if (f.checksOk && CarriesTransferMark(f.Type())) pending_ = std::move(f);
      else step.frame = std::move(f);
    }
  }
  return step;
}

std::optional<RequestFrame> RequestParser::ExpireMark() {
  // Returns nullopt when nothing was held.
  std::optional<RequestFrame> f = std::move(pending_);
  pending_.reset();
  if (f) f->markOk = false;
  return f;
}

}  // namespace vkt::kbxsim
