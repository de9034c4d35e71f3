// Bytes from the line through the frame decoder (both sides) and the port's receiver: no crash,
// no access out of bounds, every receive ends with one of its result codes, and every frame the
// decoder completes survives being encoded and decoded again.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "vkt/link/frame_link.h"
#include "vkt/link/frames.h"
#include "vkt/link/memory_line.h"

namespace {

using namespace vkt;

bool KnownCode(int code) {
  if (code >= 0 && code <= frame::kMaxData) return true;
  switch (code) {
    case rx::kReadyKbx: case rx::kReadyTwx: case rx::kReadyMote: case rx::kBadCheck:
    case rx::kBadReadyXor: case rx::kTooLong: case rx::kBadPresenceXor: case rx::kTimeout:
    case rx::kLimitTooSmall: case rx::kLimitUsed: case rx::kBadMoteXor:
    case rx::kBadMoteDallHigh: case rx::kBadMoteDallLow: return true;
    default: return false;
  }
}

void CheckDecoder(TFrameDecoder::Side side, int crcMode, std::span<const uint8_t> bytes) {
  TFrameDecoder d(side, crcMode);
  std::vector<uint8_t> wire;
  for (uint8_t b : bytes) {
    if (d.Feed(b) != TFrameDecoder::Event::kComplete) continue;
    const std::vector<uint8_t> payload(d.Payload().begin(), d.Payload().end());
    if (payload.size() > static_cast<size_t>(frame::kMaxPayload)) continue;  // fits no sent frame
    const FrameLayout layout = side == TFrameDecoder::Side::kServer ? ServerLayout(payload[0], crcMode)
                                                                     : VehicleLayout(payload[0]);
    EncodeFrame(payload, layout.check, 0, 2, {}, wire);
    TFrameDecoder again(side, crcMode);
    bool complete = false;
    for (uint8_t w : wire) complete = again.Feed(w) == TFrameDecoder::Event::kComplete;
    if (!complete || std::vector<uint8_t>(again.Payload().begin(), again.Payload().end()) != payload) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t options = data[0];
  const uint8_t group = data[1];
  const uint8_t address = data[2];
  const uint8_t mask = (options & 0x01) ? frame::kCodedMask : 0;
  const int crcMode = (options >> 1) & 1;
  std::span<const uint8_t> bytes(data + 3, size - 3);

  CheckDecoder(TFrameDecoder::Side::kServer, crcMode, bytes);
  CheckDecoder(TFrameDecoder::Side::kVehicle, crcMode, bytes);

  static TMemoryLine line;
  static int64_t fakeMs = 0;
  // The answer table is large: one link per combination of the settings that vary.
  static std::array<std::unique_ptr<TFrameLink>, 8> links;
  const int key = (options >> 1) & 7;
  if (!links[key]) {
    TLinkSettings settings;
    settings.CRCMode = key & 1;
    settings.Irda = (key & 2) != 0;
    settings.FirstGroup = (key & 4) ? 3 : 1;
    settings.RxBuforTimeout = 1;
    TLinkHooks hooks;
    hooks.nowMs = [] { return fakeMs += 1; };
    links[key] = std::make_unique<TFrameLink>(line, settings, hooks);
  }
  TFrameLink* link = links[key].get();

  line.Load(bytes);
  const LimitMode mode = (options & 0x40) ? LimitMode::kCount : LimitMode::kTime;
  const int byteLimit = (options & 0x80) ? 4000 : 1 + (address % 64);
  while (true) {
    const ReceiveResult r = link->Receive(group, address, mask, 5, mode, byteLimit);
    if (!KnownCode(r.code)) std::abort();
    if (r.code == rx::kTimeout || r.code == rx::kLimitTooSmall) break;
  }
  return 0;
}
