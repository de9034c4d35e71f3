/*
 * Takes the report number and length from the high-byte-first header, then copies the body bytes
 * the header promises into the fixed buffer. When the bytes run short, it returns a message with
 * the counts instead.
 */
#include "binreport/config_record.h"

#include <string>

namespace vkt {

std::variant<ConfigRecord, ConfigRecordError> ParseConfigRecord(std::string_view bytes) {
  if (bytes.size() < kConfigHeaderSize) {
    return ConfigRecordError{"the record has " + std::to_string(bytes.size()) +
                             " bytes, fewer than its 6-byte header"};
  }
  const auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  ConfigRecord record;
  // Header bytes 2 and 3 are never read.
  record.reportNumber = static_cast<uint16_t>(at(0) << 8 | at(1));
  const auto length = static_cast<uint16_t>(at(4) << 8 | at(5));
  // A length of 40 gives 34 body bytes and needs 40 bytes in all; a length of 4 wraps to 65534, is
  // capped at 80 and needs 86.
  record.bodyLength = static_cast<uint16_t>(length - kConfigHeaderSize);
  const size_t wanted = record.BodyBytesToRead();
  if (bytes.size() < kConfigHeaderSize + wanted) {
    return ConfigRecordError{"the record has " + std::to_string(bytes.size()) +
                             " bytes, but its header (length " + std::to_string(length) +
                             ") asks for " + std::to_string(kConfigHeaderSize + wanted)};
  }
  // Buffer bytes past the ones read stay zero.
  for (size_t i = 0; i < wanted; ++i) record.body[i] = at(kConfigHeaderSize + i);
  return record;
}

}  // namespace vkt
