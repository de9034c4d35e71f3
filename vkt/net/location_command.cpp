/*
 * Splits a byte stream into commands framed by "$" and "*" and names the text between them.
 */
#include "vkt/net/location_command.h"

namespace vkt {

LocationCommand LocationCommandNamed(std::string_view text) {
  if (text == "ANT_VKT") return LocationCommand::kAntVkt;
  if (text == "ANT_VKT2") return LocationCommand::kAntVkt2;
  if (text == "ANT_VKT3") return LocationCommand::kAntVkt3;
  return LocationCommand::kUnknown;
}

LocationCommand FeedLocationByte(LocationCommandBuffer& buffer, char byte) {
  switch (byte) {
    case '$':
      buffer.index = 0;
      return LocationCommand::kNone;
    case '*': {
      // A 300-byte command leaves the index at 44 and yields the last 44 bytes written, which name
      // no command.
      const std::string_view text(buffer.text.data(), buffer.index);
      buffer.index = 0;
      return LocationCommandNamed(text);
    }
    default:
      buffer.text[buffer.index++] = byte;  // wraps from 255 to 0
      return LocationCommand::kNone;
  }
}

}  // namespace vkt
