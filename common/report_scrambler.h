// The concealed code of a vehicle's configuration record is stored scrambled with a one-byte key
// derived from the record's first 35 body bytes. The server scrambles it when it stores the
// record and binreport unscrambles it; XOR makes the two the same operation, so both use this.
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vkt {

// Both ends must agree on this byte, or every stored code reads as noise.
inline constexpr uint8_t kReportScramblerSeed = 0xA7;

// Body offsets: the key is folded over bytes [0, 35); the code occupies bytes [35, 41).
inline constexpr size_t kConcealedCodeOffset = 35;
inline constexpr size_t kConcealedCodeLength = 6;
inline constexpr size_t kConcealedCodeEnd = kConcealedCodeOffset + kConcealedCodeLength;

inline uint8_t ConcealedCodeKey(std::span<const uint8_t, kConcealedCodeEnd> body) {
  uint8_t key = kReportScramblerSeed;
  for (size_t i = 0; i < kConcealedCodeOffset; ++i) key ^= body[i];
  // A zero key would leave the code readable as it is.
  return key == 0 ? kReportScramblerSeed : key;
}

// Scrambles or unscrambles body bytes 35-40 in place.
inline void ScrambleConcealedCode(std::span<uint8_t, kConcealedCodeEnd> body) {
  const uint8_t key = ConcealedCodeKey(body);
  for (size_t i = kConcealedCodeOffset; i < kConcealedCodeEnd; ++i) body[i] ^= key;
}

}  // namespace vkt
