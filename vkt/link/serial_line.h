// What the frame sender and receiver need of a serial line. Mcommport is the real one; the
// fuzzer and the benchmarks feed the receiver from memory through the same seam.
// The thread that owns the line.
#pragma once

#include <cstdint>

namespace vkt {

class TSerialLine {
 public:
  virtual ~TSerialLine() = default;
  // Bytes read (0 when the time-outs expire first), -1 when the line is not open.
  virtual int ReadBytes(uint8_t* buffer, int count) = 0;
  // Non-zero when every byte was written.
  virtual int Wyslij(const uint8_t* buffer, int count) = 0;
  // Empties the receive queue: 0, -1 not open, -2 failed.
  virtual int PurgeCommPort() = 0;
  // Line settings with the platform's codes (parity 0 none; stop bits 0 one, 2 two): 0, -1 not
  // open, -2 failed (the line is then closed).
  virtual int SetNewParametr(int baud, int dataBits, int parity, int stopBits) = 0;
  // Waits until a byte is waiting or limitMs has passed, so that a silent line costs one wait
  // instead of one read per time-out: 1 a byte waits, 0 none came, -1 not open. A line without
  // time (memory) answers at once.
  virtual int AwaitByte(int limitMs) {
    (void)limitMs;
    return 0;
  }
  // Waits until every byte written has left (a memory line has nothing to wait for).
  virtual void Drain() {}
  // How long a read of one byte waits on a silent line, in milliseconds (0: it returns at once).
  virtual int EmptyReadMs() const { return 0; }
};

}  // namespace vkt
