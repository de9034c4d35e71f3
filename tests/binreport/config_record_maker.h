// Builds configuration record files byte by byte, the way a vehicle and the server lay them out,
// for the tests and the benchmark.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/report_scrambler.h"

namespace vkt::testing {

struct ConfigRecordMaker {
  uint16_t reportNumber = 0;
  uint16_t headerLength = 86;  // body length 80
  std::array<uint8_t, 80> body{};
  std::string code;  // clear concealed code, scrambled into bytes 35-40 by Bytes(); empty = as is

  ConfigRecordMaker& BodyLength(unsigned length) {
    headerLength = static_cast<uint16_t>(length + 6);
    return *this;
  }
  ConfigRecordMaker& Byte(size_t offset, uint8_t value) {
    body[offset] = value;
    return *this;
  }
  ConfigRecordMaker& Word(size_t offset, uint16_t value) {
    body[offset] = static_cast<uint8_t>(value >> 8);
    body[offset + 1] = static_cast<uint8_t>(value);
    return *this;
  }
  ConfigRecordMaker& Chars(size_t offset, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) body[offset + i] = static_cast<uint8_t>(text[i]);
    return *this;
  }

  // Header and as many body bytes as the header promises (at most 80).
  std::string Bytes() const {
    auto scrambled = body;
    if (!code.empty()) {
      for (size_t i = 0; i < kConcealedCodeLength; ++i) {
        scrambled[kConcealedCodeOffset + i] = i < code.size() ? static_cast<uint8_t>(code[i]) : 0;
      }
      ScrambleConcealedCode(std::span<uint8_t, kConcealedCodeEnd>(scrambled.data(), kConcealedCodeEnd));
    }
    const uint16_t bodyLength = static_cast<uint16_t>(headerLength - 6);
    const size_t count = bodyLength < 80 ? bodyLength : 80;
    std::string out = {static_cast<char>(reportNumber >> 8), static_cast<char>(reportNumber), 0, 0,
                       static_cast<char>(headerLength >> 8), static_cast<char>(headerLength)};
    out.append(reinterpret_cast<const char*>(scrambled.data()), count);
    return out;
  }
};

}  // namespace vkt::testing
