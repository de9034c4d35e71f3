// A serial line that plays back bytes held in memory and keeps what is written to it: the
// receiver's input for the fuzzer and the benchmarks, where a real line would measure the line.
// The thread that owns it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vkt/link/serial_line.h"

namespace vkt {

class TMemoryLine final : public TSerialLine {
 public:
  // The bytes the next reads return; afterwards every read finds nothing.
  void Load(std::span<const uint8_t> bytes) {
    input_ = bytes;
    position_ = 0;
  }
  int ReadBytes(uint8_t* buffer, int count) override {
    int got = 0;
    while (got < count && position_ < input_.size()) buffer[got++] = input_[position_++];
    if (got < count) buffer[got] = 0;
    return got;
  }
  int Wyslij(const uint8_t* buffer, int count) override {
    written_.insert(written_.end(), buffer, buffer + count);
    return 1;
  }
  int PurgeCommPort() override {
    position_ = input_.size();
    return 0;
  }
  int SetNewParametr(int, int, int, int) override { return 0; }

  std::vector<uint8_t>& Written() { return written_; }

 private:
  std::span<const uint8_t> input_;
  size_t position_ = 0;
  std::vector<uint8_t> written_;
};

}  // namespace vkt
