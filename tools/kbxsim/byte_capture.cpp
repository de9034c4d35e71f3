/*
 * Records the bytes read from each line as text and checks them afterwards. ByteCapture writes one
 * line per chunk: time, port, stop bits, then the bytes in hex. ReadCapture parses those lines
 * back. CheckCapture replays one port's bytes through RequestParser, re-encodes each frame found,
 * and accepts it only when the encoding exactly fills the wire from the end of the last accepted
 * frame.
 */
#include "tools/kbxsim/byte_capture.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/kbxsim/wire.h"
#include "vkt/link/frames.h"

namespace vkt::kbxsim {

// Mode "w" truncates an existing capture file.
ByteCapture::ByteCapture(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
  if (!file_) throw std::runtime_error("cannot write the capture " + path);
}

void ByteCapture::Record(int port, int64_t wallUs, int stopBits, std::span<const uint8_t> bytes) {
  std::fprintf(file_.get(), "%lld %d %d", static_cast<long long>(wallUs), port, stopBits);
  for (uint8_t b : bytes) std::fprintf(file_.get(), " %02X", b);
  std::fputc('\n', file_.get());
}

void ByteCapture::Flush() { std::fflush(file_.get()); }

std::vector<CapturedChunk> ReadCapture(const std::string& path) {
  std::vector<CapturedChunk> chunks;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    CapturedChunk c;
    long long us = 0;
    // A line whose first three fields do not parse as numbers is skipped.
    if (!(fields >> us >> c.port >> c.stopBits)) continue;
    c.wallUs = us;
    // std::stoul throws std::invalid_argument on a token that is not hex.
    for (std::string hex; fields >> hex;) c.bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
    chunks.push_back(std::move(c));
  }
  return chunks;
}

CaptureCheck CheckCapture(const std::vector<CapturedChunk>& chunks, int port, int preamble) {
  CaptureCheck check;
  RequestParser parser;
  // The two vectors run in parallel: stopBits[i] holds the stop-bit setting of the chunk that
  // wire[i] arrived in.
  std::vector<uint8_t> wire, stopBits;  // stop bits of the chunk each byte came in
  size_t covered = 0;  // the wire up to here is frames, one after the other
  for (const CapturedChunk& c : chunks) {
    if (c.port != port) continue;
    for (uint8_t byte : c.bytes) {
      wire.push_back(byte);
      stopBits.push_back(static_cast<uint8_t>(c.stopBits));
      const RequestParser::Step step = parser.Push(byte);
      if (!step.frame) continue;
      // The coded decoder also reads plain frames and may find a "frame" inside one: only a frame
      // whose fresh encoding ends here and starts where the last one ended counts.
      const RequestFrame& f = *step.frame;
      const uint8_t mark = frame::kTransferMark;
      std::vector<uint8_t> encoded;
      EncodeFrame(f.payload, SentCheck(f.Type()), f.mask, preamble,
                  CarriesTransferMark(f.Type()) ? std::span<const uint8_t>(&mark, 1) : std::span<const uint8_t>(),
                  encoded);
      // The check requires the fresh encoding to have the same length as the uncovered tail and to
      // match it byte for byte. A frame found inside another frame's bytes fails this and is
      // ignored.
      if (wire.size() - covered != encoded.size() ||
          !std::equal(encoded.begin(), encoded.end(), wire.begin() + static_cast<std::ptrdiff_t>(covered)))
        continue;
      // A frame is counted under the stop bits of its first byte.
      const int bits = stopBits[covered];
      covered = wire.size();
      ++check.frames;
      // A mask of 0 marks a plain frame; any other mask marks a coded one.
      if (f.mask == 0) (bits == 2 ? check.plainTwoStopBits : check.plainOneStopBit)++;
      else (bits == 2 ? check.codedTwoStopBits : check.codedOneStopBit)++;
    }
  }
  check.bytes = wire.size();
  // A port with no bytes at all is not identical. Example: with 10 bytes where only the first 6
  // form a frame, covered stays 6 and the text reads "from byte 6 of 10".
  check.identical = covered == wire.size() && check.frames > 0;
  if (!check.identical)
    check.difference = "from byte " + std::to_string(covered) + " of " + std::to_string(wire.size()) +
                       " the wire is not the next frame encoded afresh";
  return check;
}

}  // namespace vkt::kbxsim
