// The bytes as they came off the lines: every chunk the simulator reads, with its moment and the
// stop bits the server's end of the line was set to then, one text line each
// ("<system-clock µs> <port> <stop bits> <hex bytes>"). CheckCapture lays a capture against the
// frames it holds, encoded afresh, to show that nothing on the wire was added, lost or changed.
// ByteCapture: the simulator's loop thread; the functions: any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vkt::kbxsim {

class ByteCapture {
 public:
  // Throws std::runtime_error when the file cannot be made.
  explicit ByteCapture(const std::string& path);
  void Record(int port, int64_t wallUs, int stopBits, std::span<const uint8_t> bytes);
  void Flush();

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
};

struct CapturedChunk {
  int64_t wallUs = 0;
  int port = 0;
  int stopBits = 0;  // 0: not known
  std::vector<uint8_t> bytes;
};

std::vector<CapturedChunk> ReadCapture(const std::string& path);

struct CaptureCheck {
  size_t frames = 0;
  size_t bytes = 0;
  bool identical = false;  // the port's bytes are exactly its frames, each encoded afresh, in a row
  std::string difference;  // where they first part, when not identical
  size_t plainTwoStopBits = 0, plainOneStopBit = 0, codedOneStopBit = 0, codedTwoStopBits = 0;
};

// One port's chunks in order; preamble: the server's FFCount.
CaptureCheck CheckCapture(const std::vector<CapturedChunk>& chunks, int port, int preamble);

}  // namespace vkt::kbxsim
