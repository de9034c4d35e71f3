// A vehicle's configuration record as a vehicle hands it over: a 6-byte header (report number,
// an unread word, the record length) and up to 80 body bytes, all numbers high byte first.
// Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vkt {

inline constexpr size_t kConfigHeaderSize = 6;
inline constexpr size_t kConfigBodyBuffer = 80;

struct ConfigRecord {
  uint16_t reportNumber = 0;
  // Header length minus the header, in 16 bits: a length below 6 wraps to 65530 and above.
  uint16_t bodyLength = 0;
  // The body bytes read, zero past them.
  std::array<uint8_t, kConfigBodyBuffer> body{};

  // Body lengths 63 to 70 come from older controllers that keep the VKT number and the MPOM
  // options where newer ones keep the registration plate.
  bool ShortLayout() const { return bodyLength >= 63 && bodyLength <= 70; }
  // How many body bytes the header promises, capped at the buffer.
  size_t BodyBytesToRead() const { return bodyLength < kConfigBodyBuffer ? bodyLength : kConfigBodyBuffer; }
  uint8_t Byte(size_t offset) const { return body[offset]; }
  uint16_t Word(size_t offset) const { return static_cast<uint16_t>(body[offset] << 8 | body[offset + 1]); }
};

// Why a record could not be taken.
struct ConfigRecordError {
  std::string message;
};

// Takes a record from the first bytes of its file. The file must hold the header and every body
// byte the header promises (at most 80); more bytes are ignored.
std::variant<ConfigRecord, ConfigRecordError> ParseConfigRecord(std::string_view bytes);

}  // namespace vkt
